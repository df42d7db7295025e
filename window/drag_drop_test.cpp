#include "window/drag_drop.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

using Kind = DragNotification::Kind;

TEST(DragDropState, ReportsEnterOverAndADropThatFollowsTheLeave)
{
    DragDropState state;
    auto enter = state.data_received({ "/tmp/a.txt", "/tmp/b c" }, { 5, 6 });
    EXPECT_EQ(enter, (DragNotification { Kind::Enter, { "/tmp/a.txt", "/tmp/b c" }, { 5, 6 } }));

    EXPECT_EQ(state.motion({ 7, 8 }), (DragNotification { Kind::Over, {}, { 7, 8 } }));

    // GTK's leave right before the drop: the leave is deferred, and the drop takes the files.
    EXPECT_TRUE(state.leave());
    auto drop = state.drop({ 9, 10 });
    ASSERT_TRUE(drop);
    EXPECT_EQ(*drop, (DragNotification { Kind::Drop, { "/tmp/a.txt", "/tmp/b c" }, { 9, 10 } }));
    EXPECT_EQ(state.phase(), DragDropState::Phase::Dropped);
    // The deferred leave finds the drop and stays silent.
    EXPECT_EQ(state.deferred_leave(), std::nullopt);

    // After the drop, motion only records the position and a leave is ignored.
    EXPECT_EQ(state.motion({ 1, 2 }), std::nullopt);
    EXPECT_EQ(state.position(), (DragPosition { 1, 2 }));
    EXPECT_FALSE(state.leave());
}

TEST(DragDropState, ReportsALeaveThatNoDropFollows)
{
    DragDropState state;
    (void)state.data_received({ "/x" }, { 1, 1 });
    EXPECT_TRUE(state.leave());
    // A second leave before the idle has run asks for no second idle.
    EXPECT_FALSE(state.leave());
    EXPECT_EQ(state.deferred_leave(), (DragNotification { Kind::Leave, {}, {} }));
    EXPECT_EQ(state.phase(), DragDropState::Phase::Left);
    EXPECT_TRUE(state.paths().empty());
}

TEST(DragDropState, LeavesDropsWithoutFilesToThePage)
{
    // A drag that never carried a URI list: its drop belongs to the page.
    DragDropState never_entered;
    EXPECT_EQ(never_entered.motion({ 3, 4 }), std::nullopt);
    EXPECT_TRUE(never_entered.leave());
    EXPECT_EQ(never_entered.drop({ 3, 4 }), std::nullopt);

    // An empty URI list stores no paths either.
    DragDropState empty_list;
    (void)empty_list.data_received({}, { 0, 0 });
    EXPECT_TRUE(empty_list.leave());
    EXPECT_EQ(empty_list.drop({ 0, 0 }), std::nullopt);

    // A drop that comes without a leave first (phase still dragging) is not taken either.
    DragDropState no_leave;
    (void)no_leave.data_received({ "/f" }, { 0, 0 });
    EXPECT_EQ(no_leave.drop({ 0, 0 }), std::nullopt);
}

TEST(DragDropState, ForgetsTheFilesOfADragThatLeftWhenAnotherDragIsDropped)
{
    DragDropState state;
    (void)state.data_received({ "/old" }, { 0, 0 });
    EXPECT_TRUE(state.leave());
    ASSERT_TRUE(state.deferred_leave());

    // A later drag of text: no URI list, so nothing may be reported as the old files.
    EXPECT_EQ(state.motion({ 2, 2 }), std::nullopt);
    EXPECT_TRUE(state.leave());
    EXPECT_EQ(state.drop({ 2, 2 }), std::nullopt);
}

TEST(DragDropState, StartsOverWhenANewFileDragEnters)
{
    DragDropState state;
    (void)state.data_received({ "/one" }, { 0, 0 });
    EXPECT_TRUE(state.leave());
    ASSERT_TRUE(state.drop({ 0, 0 }));
    EXPECT_EQ(state.deferred_leave(), std::nullopt);

    auto enter = state.data_received({ "/two" }, { 4, 4 });
    EXPECT_EQ(enter.paths, std::vector<std::string> { "/two" });
    EXPECT_EQ(state.phase(), DragDropState::Phase::Dragging);
    EXPECT_TRUE(state.motion({ 5, 5 }));
    EXPECT_TRUE(state.leave());
    auto drop = state.drop({ 6, 6 });
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->paths, std::vector<std::string> { "/two" });
}

TEST(DragDrop, TurnsDroppedUrisIntoPaths)
{
    struct Case {
        std::string uri;
        std::string path;
    };
    std::vector<Case> const cases {
        { "file:///home/user/a.txt", "/home/user/a.txt" },
        { "file:///tmp/with%20space", "/tmp/with space" },
        { "file:///tmp/%C3%A9t%C3%A9", "/tmp/\xC3\xA9t\xC3\xA9" },
        { "file:///tmp/latin%E9", "/tmp/latin\xE9" }, // File names are bytes; no UTF-8 repair.
        { "file:///tmp/100%", "/tmp/100%" },
        { "file:///tmp/%zz%4", "/tmp/%zz%4" },
        { "file:///tmp/%2525", "/tmp/%25" },
        { "/already/a/path", "/already/a/path" },
        { "https://example.com/x%41", "https://example.com/xA" },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(drop_uris_to_paths({ entry.uri }), std::vector<std::string> { entry.path }) << entry.uri;
}

TEST(DragDrop, NamesAndShapesTheWindowEvents)
{
    DragNotification enter { Kind::Enter, { "/a" }, { 1, 2 } };
    DragNotification over { Kind::Over, {}, { 3, 4 } };
    DragNotification drop { Kind::Drop, { "/a", "/b" }, { 5, 6 } };
    DragNotification leave { Kind::Leave, {}, {} };

    EXPECT_EQ(drag_event_name(Kind::Enter), "native://drag-enter");
    EXPECT_EQ(drag_event_name(Kind::Over), "native://drag-over");
    EXPECT_EQ(drag_event_name(Kind::Drop), "native://drag-drop");
    EXPECT_EQ(drag_event_name(Kind::Leave), "native://drag-leave");

    EXPECT_EQ(to_json_text(drag_event_payload(enter)), R"({"paths":["/a"],"position":{"x":1,"y":2}})");
    EXPECT_EQ(to_json_text(drag_event_payload(over)), R"({"position":{"x":3,"y":4}})");
    EXPECT_EQ(to_json_text(drag_event_payload(drop)), R"({"paths":["/a","/b"],"position":{"x":5,"y":6}})");
    EXPECT_EQ(to_json_text(drag_event_payload(leave)), "null");
}

} // namespace
} // namespace Brevon
