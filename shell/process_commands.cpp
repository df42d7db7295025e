/*
 * Runs programs for a page and carries their output back to it. `handle` reads a request's
 * arguments, and `State::prepare` checks the program against the scopes and turns it into a
 * `PreparedCommand`. An execute request runs that to its end on a background task and answers once
 * with the exit and both outputs. A spawn request answers with the pid, while two reader threads
 * and a waiter thread feed a one-slot `EventQueue` that a background task empties towards the
 * page. The registry in `State` links that pid to later kill and stdin_write requests. Background
 * work holds shared pointers to what it uses, so it may outlive the `ProcessCommands` object.
 */
#include "shell/process_commands.h"

#include "app/json.h"
#include "app/main_thread.h"
#include "app/task_pool.h"
#include "bridge/command_args.h"
#include "bridge/reply_script.h"
#include "shell/child_process.h"
#include "shell/line_splitter.h"
#include "shell/output_encoding.h"
#include "shell/output_json.h"
#include "shell/scoped_program.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Brevon {
namespace {

    using namespace std::chrono_literals;

    // Also bounds a raw event: without line splitting, what one read returns becomes one event, so
    // it carries at most 8192 bytes.
    constexpr size_t READ_BUFFER_SIZE = 8192;
    // The pause before the same event is offered again to a sink that neither took it nor reported
    // the page closed.
    constexpr auto RESEND_DELAY = 15ms;

    constexpr std::string_view EXECUTE = "execute";
    constexpr std::string_view SPAWN = "spawn";
    constexpr std::string_view KILL = "kill";
    constexpr std::string_view STDIN_WRITE = "stdin_write";

    // Gives text that can be pasted into JSON as it is: 0 becomes `0`, and a missing value becomes
    // `null`, so an exit code of 0 and no exit code stay distinct.
    std::string optional_number(const std::optional<int>& value) { return value ? std::to_string(*value) : "null"; }

    // Joins text without escaping. `payload_json` must already be a complete JSON value, and
    // `event` must be a plain name with nothing in it that JSON would escape.
    std::string event_json(std::string_view event, std::string_view payload_json)
    {
        std::string json;
        json.reserve(payload_json.size() + 32);
        json.append(R"({"event":")").append(event).append(R"(","payload":)").append(payload_json).push_back('}');
        return json;
    }

    // Takes arbitrary text, unlike `event_json`: the text is made a JSON string literal first, so
    // quotes and line breaks in an error cannot break the event.
    std::string error_event_json(std::string_view text)
    {
        std::string payload;
        append_json_string(payload, text);
        return event_json("Error", payload);
    }

    // The `options` argument.
    struct CommandOptions {
        bool sidecar { false };
        std::optional<std::string> cwd;
        // Set by an `env` of null. It takes precedence over `environment` when the command is
        // prepared.
        bool clears_environment { false };
        // Empty means that the page asked for no change, and the setup's environment then stays
        // unset.
        std::map<std::string, std::string> environment;
        std::optional<std::string> encoding;
    };

    // Keys other than the five handled here are skipped without an error, and a missing key keeps
    // its default. The first member of the wrong type fails the whole object.
    Result<CommandOptions> read_options(const Json& value)
    {
        if (!value.is_object())
            return make_error(invalid_type_message(value, "an options object"));
        CommandOptions options;
        for (auto const& [key, member] : value.items()) {
            if (key == "sidecar") {
                if (!member.is_null())
                    options.sidecar = TRY(decode_json_value<bool>(member));
            } else if (key == "cwd") {
                if (!member.is_null())
                    options.cwd = TRY(decode_json_value<std::string>(member));
            } else if (key == "env") {
                // Null has a meaning of its own here, while for the other keys it equals leaving
                // the key out. `{"env":null}` asks for an empty environment, but `{"env":{}}` sets
                // nothing at all.
                if (member.is_null()) {
                    options.clears_environment = true;
                    continue;
                }
                if (!member.is_object())
                    return make_error(invalid_type_message(member, "a map"));
                for (auto const& [name, text] : member.items())
                    options.environment.insert_or_assign(name, TRY(decode_json_value<std::string>(text)));
            } else if (key == "encoding") {
                if (!member.is_null())
                    options.encoding = TRY(decode_json_value<std::string>(member));
            }
        }
        return options;
    }

    // Turns the page's `buffer` into the bytes to write. A text gives its own bytes, and the list
    // [104, 105] gives the two bytes of "hi". An empty text or list is accepted and gives no
    // bytes.
    Result<std::string> read_buffer(const Json& value)
    {
        if (value.is_string())
            return value.get<std::string>();
        if (value.is_array()) {
            std::string bytes;
            bytes.reserve(value.size());
            for (auto const& element : value) {
                // A fraction such as 1.5 or a nested text is turned away here with the message
                // about the accepted forms. For an integer, decoding to `uint8_t` decides.
                if (!element.is_number_integer())
                    return make_error("data did not match any accepted form of `buffer`: a text or a list of numbers from 0 to 255");
                bytes.push_back(static_cast<char>(TRY(decode_json_value<uint8_t>(element))));
            }
            return bytes;
        }
        return make_error("data did not match any accepted form of `buffer`: a text or a list of numbers from 0 to 255");
    }

    // What `State::prepare` hands to `run_to_completion` or `spawn_child`. The executable and
    // arguments are those the scope match returned, not the page's raw words, so both starters can
    // use them without another check.
    struct PreparedCommand {
        std::string executable;
        std::vector<std::string> args;
        ChildSetup setup;
        OutputEncoding encoding;
    };

    // A raw event as the readers and the waiter queue it.
    struct RawEvent {
        enum class Kind { Stdout, Stderr, Error, Terminated };
        Kind kind { Kind::Stdout };
        std::string bytes; // Output bytes, or the error text.
        // Meaningful for `Terminated` only; the other kinds carry an empty one.
        ChildExit exit;
    };

    // Holds one event at a time: a fast child waits here until the page has taken the previous one. Each side spins
    // briefly before it sleeps, since a hand-over between two sleeping threads costs more than the event itself.
    class EventQueue {
    public:
        // `senders` must equal the number of `drop_sender` calls to come. With fewer calls `take`
        // would wait forever at the end, and with more it could report the end while a sender
        // still has events.
        explicit EventQueue(int senders)
            : m_senders(senders)
        {
        }

        // Blocks until the slot is free. That is what slows a child down to the page's pace: the
        // reader stops reading, the pipe fills up and the child's own write waits.
        void put(RawEvent event)
        {
            // A taker that was woken for the last event is on its way: waiting for it costs its wake-up, however
            // slow a loaded machine makes that, while sleeping here would cost a second one for this event. Were both
            // sides to sleep each time, every event would pay two wake-ups.
            spin_until([&] { return !m_is_full.load(std::memory_order_acquire); },
                m_is_taker_coming.load(std::memory_order_acquire) ? COMING_SPIN_ROUNDS : SPIN_ROUNDS);
            // The spin only makes sleeping less likely. Several senders can see the slot empty at
            // once, so the slot itself is tested again under the lock and the losers wait.
            std::unique_lock lock(m_mutex);
            // Changed under the lock, which the wait gives up while it sleeps. `take` can
            // therefore see a count above zero only while a sender is inside the wait, and it
            // skips the notification otherwise.
            ++m_putters_waiting;
            m_has_room.wait(lock, [&] { return !m_slot; });
            --m_putters_waiting;
            m_slot = std::move(event);
            m_is_full.store(true, std::memory_order_release);
            if (m_taker_waiting) {
                m_is_taker_coming.store(true, std::memory_order_release);
                m_has_event.notify_one();
            }
        }

        // The next event; nothing once every sender is gone and the queue is empty.
        std::optional<RawEvent> take()
        {
            // A drop to zero senders also ends the spin, so the end of the stream is noticed as
            // quickly as an event.
            spin_until([&] { return m_is_full.load(std::memory_order_acquire) || m_senders_left.load() == 0; },
                SPIN_ROUNDS);
            std::unique_lock lock(m_mutex);
            m_taker_waiting = true;
            m_has_event.wait(lock, [&] { return m_slot || m_senders == 0; });
            m_taker_waiting = false;
            // The slot is looked at before the end is reported, so an event put just before the
            // last sender left is still delivered.
            if (!m_slot)
                return std::nullopt;
            auto event = std::move(m_slot);
            // Moving out of an optional leaves it holding a moved-from value. Without the reset
            // the slot would still count as taken, and the senders would wait forever.
            m_slot.reset();
            // The wake-up is used up with this event. If the flag stayed set, the next sender
            // would spin ten times as long for a taker that nobody has woken.
            m_is_taker_coming.store(false, std::memory_order_release);
            m_is_full.store(false, std::memory_order_release);
            if (m_putters_waiting > 0)
                m_has_room.notify_one();
            return event;
        }

        // To be called once by each sender, after its last `put`. The taker is woken even when
        // senders remain; its wait condition then sends it back to sleep.
        void drop_sender()
        {
            std::scoped_lock lock(m_mutex);
            --m_senders;
            m_senders_left.store(m_senders);
            m_has_event.notify_one();
        }

    private:
        // Returns when the condition holds or the rounds run out, without telling which. Callers
        // must test again under the lock.
        template<typename Condition>
        static void spin_until(Condition&& condition, int rounds)
        {
            for (int round = 0; round < rounds && !condition(); ++round) {
#if defined(__x86_64__) || defined(__i386__)
                // Now and then the processor goes to whatever else is waiting for it: on a loaded machine that may
                // be the other side of the queue.
                if (round % 64 == 63)
                    std::this_thread::yield();
                else
                    __builtin_ia32_pause();
#else
                std::this_thread::yield();
#endif
            }
        }
        // Some tens of microseconds, and ten times that for a taker known to be coming.
        static constexpr int SPIN_ROUNDS = 1000;
        static constexpr int COMING_SPIN_ROUNDS = 10 * SPIN_ROUNDS;

        std::mutex m_mutex;
        std::condition_variable m_has_room;
        std::condition_variable m_has_event;
        std::optional<RawEvent> m_slot;
        // Mirrors whether `m_slot` holds an event. It is written under the lock and read without
        // it by the spinning side, which may not touch the slot itself.
        std::atomic<bool> m_is_full { false };
        std::atomic<bool> m_is_taker_coming { false }; // Woken for the event in the slot.
        int m_putters_waiting { 0 };
        bool m_taker_waiting { false };
        // Guarded by the mutex. `m_senders_left` is its copy for the spin and takes its first
        // value from here, so this member has to be declared first.
        int m_senders;
        std::atomic<int> m_senders_left { m_senders };
    };

    // The process handle of a spawned child; its lock guards the collection of the exit status against `kill`.
    struct ChildHandle {
        pid_t pid { -1 };
        // May be empty, in which case signals and waits go by `pid`.
        UniqueFd pidfd;
        std::mutex lock;
        // Once the status is collected the system may give the pid to another process, so no
        // signal may be sent after this turns true.
        bool is_collected { false };
    };

    // A child's standard input, written in call order by one background task at a time.
    struct StdinPipe {
        // One stdin_write request: the responder is answered when these bytes have been written or
        // have failed.
        struct PendingWrite {
            std::string bytes;
            Responder responder;
        };
        UniqueFd fd;
        std::mutex lock;
        std::deque<PendingWrite> pending;
        // True from the moment a draining task is started until that task finds `pending` empty.
        // Both changes happen under `lock`, so a queued write has a task that will reach it.
        bool is_writing { false };
    };

    // The registry's share of a spawned child. The waiter thread and the forwarding task hold
    // `child` themselves, so removing an entry does not stop the events. `input` is shared only
    // with a running `drain_stdin`.
    struct RegisteredChild {
        std::shared_ptr<ChildHandle> child;
        std::shared_ptr<StdinPipe> input;
    };

    // Sends SIGKILL unless the status was collected. Returns the errno of a failure, 0 otherwise.
    int kill_child(ChildHandle& child)
    {
        std::scoped_lock lock(child.lock);
        // The child has already ended, which is what the caller wanted, so this counts as success.
        if (child.is_collected)
            return 0;
        // An ended child that is not collected yet keeps its pid, so even the plain `kill` reaches
        // the right process as long as this lock holds off the collection.
        long const result = child.pidfd ? syscall(SYS_pidfd_send_signal, child.pidfd.get(), SIGKILL, nullptr, 0)
                                        : ::kill(child.pid, SIGKILL);
        return result == 0 ? 0 : errno;
    }

    // One write may take only part of the bytes: if 4 of 10 are accepted, the next round offers
    // the remaining 6. Empty input succeeds without a write.
    Result<void> write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto const written = write(fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return make_error(os_error_text(errno));
            }
            // Stops here because trying again after a write that made no progress could loop
            // forever.
            if (written == 0)
                return make_error("failed to write whole buffer");
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return {};
    }

    // Waits while another thread of the same child still reads its output.
    class ReaderCount {
    public:
        // Set to the number of reader threads, each of which calls `finish_one` once. The waiter
        // thread holds the termination event back until the count is zero.
        explicit ReaderCount(int readers)
            : m_readers(readers)
        {
        }
        void finish_one()
        {
            std::scoped_lock lock(m_mutex);
            --m_readers;
            m_done.notify_all();
        }
        void wait_for_all()
        {
            std::unique_lock lock(m_mutex);
            m_done.wait(lock, [&] { return m_readers == 0; });
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_done;
        int m_readers;
    };

    // The body of a reader thread: turns one output stream into events until the end of the stream
    // or a read error. In raw mode the pieces are whatever the reads return; otherwise an event is
    // one line, however many reads it took.
    void read_output(UniqueFd fd, RawEvent::Kind kind, bool is_raw, const std::shared_ptr<EventQueue>& queue)
    {
        std::array<char, READ_BUFFER_SIZE> buffer;
        LineSplitter lines;
        while (true) {
            auto const count = read(fd.get(), buffer.data(), buffer.size());
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                queue->put({ .kind = RawEvent::Kind::Error, .bytes = os_error_text(errno), .exit = {} });
                return;
            }
            if (count == 0)
                break;
            std::string_view data(buffer.data(), static_cast<size_t>(count));
            if (is_raw) {
                queue->put({ .kind = kind, .bytes = std::string(data), .exit = {} });
                continue;
            }
            // One read may complete several lines or none, so complete lines are drawn until there
            // are no more and the rest stays in the splitter for the next read.
            lines.push(data);
            while (auto line = lines.next_line())
                queue->put({ .kind = kind, .bytes = std::move(*line), .exit = {} });
        }
        // A last line without a line ending would otherwise be lost when the stream ends.
        if (!is_raw) {
            if (auto rest = lines.finish())
                queue->put({ .kind = kind, .bytes = std::move(*rest), .exit = {} });
        }
    }

    // Waits in two steps so that `kill_child` can work in the meantime. Waiting with the lock held
    // would block a kill until the child ended by itself, which may be never.
    Result<ChildExit> wait_for_exit(ChildHandle& child)
    {
        siginfo_t info {};
        idtype_t const id_type = child.pidfd ? P_PIDFD : P_PID;
        id_t const id = child.pidfd ? static_cast<id_t>(child.pidfd.get()) : static_cast<id_t>(child.pid);
        // `WNOWAIT` reports the end but leaves the status uncollected, so the pid stays reserved
        // for this child while no lock is held.
        while (waitid(id_type, id, &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR)
                return make_error(os_error_text(errno));
        }
        // The child has ended by now, so the collecting wait returns promptly. Collecting and
        // setting `is_collected` under one lock means that `kill_child` sees either a pid that is
        // still reserved or the flag.
        std::scoped_lock lock(child.lock);
        while (waitid(id_type, id, &info, WEXITED) != 0) {
            if (errno != EINTR)
                return make_error(os_error_text(errno));
        }
        child.is_collected = true;
        return child_exit_from_wait(info.si_code, info.si_status);
    }

} // namespace

struct ProcessCommands::State : std::enable_shared_from_this<ProcessCommands::State> {
    ProcessEnvironment environment;
    // Decoded at the first call and kept from then on; the global lists that later requests bring
    // are not read.
    std::optional<std::vector<ScopedProgram>> global_scope;
    std::mutex global_scope_lock;
    mutable std::mutex registry_lock;
    // Spawned children by pid. Programs run by an execute request are not entered, so kill and
    // stdin_write cannot reach them.
    std::map<uint32_t, RegisteredChild> registry;

    // Returns the command's own allowed programs followed by the global ones. One entry that
    // cannot be read fails the whole call.
    Result<std::vector<ScopedProgram>> call_scope(const CallScopes& scopes)
    {
        auto const decode = [](const std::vector<Json>& values, std::vector<ScopedProgram>& into) -> Result<void> {
            for (auto const& value : values) {
                auto entry = read_scoped_program(value);
                if (!entry)
                    return make_error("error deserializing scope: " + entry.error().message);
                into.push_back(std::move(*entry));
            }
            return {};
        };
        std::vector<ScopedProgram> entries;
        TRY(decode(scopes.allow, entries));
        // Needed because execute requests prepare on background tasks while a spawn request
        // prepares on the thread that calls `handle`.
        std::scoped_lock lock(global_scope_lock);
        if (!global_scope) {
            // Decoded into a local list first, so a failure leaves `global_scope` unset instead of
            // half filled and the next call tries again.
            std::vector<ScopedProgram> global;
            TRY(decode(scopes.global_allow, global));
            global_scope = std::move(global);
        }
        entries.insert(entries.end(), global_scope->begin(), global_scope->end());
        return entries;
    }

    // Replaces a leading directory variable. If `$X` stood for /data, `$X/bin/tool` would become
    // `/data/bin/tool`. A command that does not start with `$`, an unknown variable and a
    // directory that cannot be resolved all leave it unchanged.
    std::string resolve_cmd(const std::string& cmd) const
    {
        auto const slash = cmd.find('/');
        auto const first = std::string_view(cmd).substr(0, slash);
        if (!first.starts_with('$'))
            return cmd;
        auto directory = base_directory_from_variable(first);
        if (!directory)
            return cmd;
        auto path = resolve_base_directory(*directory, environment.application_identifier(), environment.directories);
        if (!path)
            return cmd;
        // The rest is cut from the slash on, so it brings its own separator. A variable that
        // stands alone has no rest to add.
        return *path + (slash == std::string::npos ? std::string() : cmd.substr(slash));
    }

    // Does the checks that precede a start, without starting anything. It uses `State` from
    // several threads, but changes only the cached global scope, under its lock.
    Result<PreparedCommand> prepare(
        const BridgeRequest& request, const std::string& program, const PageArgs& args, const CommandOptions& options)
    {
        auto scope = TRY(call_scope(request.scopes));
        auto const resolve = [this](const std::string& cmd) { return resolve_cmd(cmd); };
        PreparedProgram matched;
        if (options.sidecar) {
            // Lets a page name a side program with or without the ending: `tool.exe` matches a
            // listed `tool.exe` as well as a listed `tool`.
            std::string const without_exe = std::filesystem::path(program).extension() == ".exe"
                ? program.substr(0, program.size() - 4)
                : program;
            auto const& listed = environment.external_programs;
            auto entry = std::ranges::find_if(
                listed, [&](const std::string& name) { return name == program || name == without_exe; });
            if (entry == listed.end())
                return make_error("sidecar not configured under `native.conf.json > bundle > externalBin`: " + program);
            matched = TRY(match_scope(scope, program, args,
                SideProgram { .list_entry = *entry, .executable_path = environment.executable_path }, resolve));
        } else {
            // The reason for a mismatch is replaced by one general message, whereas a side
            // program's mismatch is passed on as it is.
            auto found = match_scope(scope, program, args, std::nullopt, resolve);
            if (!found)
                return make_error("program not allowed on the configured shell scope: " + program);
            matched = std::move(*found);
        }
        PreparedCommand command { .executable = std::move(matched.executable),
            .args = std::move(matched.args),
            .setup = { .cwd = options.cwd, .environment = std::nullopt },
            .encoding = {} };
        // An empty list differs from no list: the first sets an environment without variables, the
        // second leaves the setup's environment unset.
        if (options.clears_environment)
            command.setup.environment = std::vector<std::string>();
        else if (!options.environment.empty())
            command.setup.environment = environment_with(options.environment);
        // Without the option the encoding keeps its default, which is strict UTF-8.
        if (options.encoding)
            command.encoding = TRY(output_encoding_from_option(*options.encoding));
        return command;
    }

    std::optional<RegisteredChild> take_child(uint32_t pid)
    {
        std::scoped_lock lock(registry_lock);
        auto entry = registry.find(pid);
        if (entry == registry.end())
            return std::nullopt;
        auto child = std::move(entry->second);
        registry.erase(entry);
        return child;
    }

    // Removes the entry only if it still belongs to this child. After collection the pid can come
    // back for a newly spawned child, and that child's entry must survive the late event of the
    // old one.
    void forget_child(uint32_t pid, const std::shared_ptr<ChildHandle>& child)
    {
        std::scoped_lock lock(registry_lock);
        auto entry = registry.find(pid);
        if (entry != registry.end() && entry->second.child == child)
            registry.erase(entry);
    }
};

namespace {

    using State = ProcessCommands::State;

    // The start of most replies: a child that exited with code 0. The output is written after it as it arrives, so
    // it is moved only when the child ends otherwise (a longer code, a signal).
    constexpr std::string_view USUAL_REPLY_START = R"({"code":0,"signal":null,"stdout":)";

    // Runs a prepared command to its end with standard input closed, and builds the reply while the output arrives:
    // each byte is read once into a buffer that stays in the cache and written once into the reply, checked and
    // escaped on its way.
    Result<std::string> run_to_completion(const PreparedCommand& command)
    {
        auto child = TRY(start_child(command.executable, command.args, command.setup));
        // With the writing end closed, a child that reads its standard input finds the end at once
        // instead of waiting forever.
        child.stdin_write.reset();
        // Fewer, larger reads for a child with much to say.
        fcntl(child.stdout_read.get(), F_SETPIPE_SZ, 1 << 20);
        std::string reply(USUAL_REPLY_START);
        std::string errors;
        // Standard output is written straight into the reply. Standard error needs a string of its
        // own, because both values grow at the same time and each must stay at the end of its
        // text. The indexes match those of `streams`.
        OutputValue outputs[2] = { { reply, command.encoding }, { errors, command.encoding } };
        std::array<pollfd, 2> streams { { { child.stdout_read.get(), POLLIN, 0 }, { child.stderr_read.get(), POLLIN, 0 } } };
        // Reads go to a buffer that stays in memory: the reply's new pages are touched by the writes out of it, not
        // inside the read, where each page fault would hold the pipe's lock against the child's writes.
        constexpr size_t READ_SIZE = 256 * 1024;
        constexpr size_t FAULT_IN_STEP = 128 * 1024;
        // At steps of 128 KiB this allows about 32 steps ahead of the text written so far. After
        // that the loop sleeps in `poll` instead of spinning on a silent child.
        constexpr size_t FAULT_IN_AHEAD = 4 << 20;
        auto buffer = std::make_unique_for_overwrite<char[]>(READ_SIZE);
        int open_streams = 2;
        // Ends when both streams have ended. Both are watched together because a child stuck on a
        // full pipe for one stream would never finish the other.
        while (open_streams > 0) {
            int ready = poll(streams.data(), streams.size(), 0);
            if (ready == 0) {
                // Nothing to read yet: the reply's next pages fault in now rather than while the child waits for
                // room in the pipe.
                if (outputs[0].fault_in_room(FAULT_IN_STEP, FAULT_IN_AHEAD))
                    continue;
                ready = poll(streams.data(), streams.size(), -1);
            }
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (size_t i = 0; i < streams.size(); ++i) {
                // A hang-up counts as readiness too: the read then returns what is left in the
                // pipe, and zero once it is empty.
                if (streams[i].fd < 0 || streams[i].revents == 0)
                    continue;
                auto const count = read(streams[i].fd, buffer.get(), READ_SIZE);
                if (count > 0)
                    outputs[i].append(std::string_view(buffer.get(), static_cast<size_t>(count)));
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0) {
                    // `poll` ignores negative descriptors, so the ended stream drops out while the
                    // array keeps its size and its indexes.
                    streams[i].fd = -1;
                    --open_streams;
                }
            }
        }
        buffer.reset();
        siginfo_t info {};
        idtype_t const id_type = child.pidfd ? P_PIDFD : P_PID;
        id_t const id = child.pidfd ? static_cast<id_t>(child.pidfd.get()) : static_cast<id_t>(child.pid);
        // One collecting wait is enough here, unlike in `wait_for_exit`: this child is not in the
        // registry, so no kill can race with the collection.
        while (waitid(id_type, id, &info, WEXITED) != 0) {
            if (errno != EINTR)
                return make_error(os_error_text(errno));
        }
        auto const exit = child_exit_from_wait(info.si_code, info.si_status);
        // Standard output's fault is the one reported when both are not UTF-8.
        TRY(outputs[0].finish());
        TRY(outputs[1].finish());
        // The exit is known only now, after the output was written behind an assumed start, so the
        // real start has to replace that one. Both outputs are finished at this point, which makes
        // changing `reply` allowed again.
        auto const start = R"({"code":)" + optional_number(exit.code) + R"(,"signal":)" + optional_number(exit.signal)
            + R"(,"stdout":)";
        // Compares lengths, not texts. Code 3 is as long as code 0, and a null code with signal 9
        // also comes out equal, so both are copied over in place. Code 127 is two characters
        // longer and shifts the whole output.
        if (start.size() == USUAL_REPLY_START.size())
            std::ranges::copy(start, reply.begin());
        else
            reply.replace(0, USUAL_REPLY_START.size(), start);
        reply.append(R"(,"stderr":)").append(errors).push_back('}');
        return reply;
    }

    // Builds the JSON that the page receives for one event. A failure here becomes an `Error`
    // event in place of the output, so the events after it still go out.
    std::string converted_event(const RawEvent& event, const OutputEncoding& encoding)
    {
        switch (event.kind) {
        case RawEvent::Kind::Error:
            return error_event_json(event.bytes);
        case RawEvent::Kind::Terminated:
            return event_json("Terminated",
                R"({"code":)" + optional_number(event.exit.code) + R"(,"signal":)" + optional_number(event.exit.signal)
                    + "}");
        case RawEvent::Kind::Stdout:
        case RawEvent::Kind::Stderr:
            break;
        }
        std::string json(event.kind == RawEvent::Kind::Stdout ? R"({"event":"Stdout","payload":)"
                                                              : R"({"event":"Stderr","payload":)");
        // A fresh value for each event means that a line that is not UTF-8 fails alone and the
        // next one is judged anew.
        OutputValue payload(json, encoding);
        payload.append(event.bytes);
        if (auto finished = payload.finish(); !finished)
            return error_event_json(finished.error().message);
        json.push_back('}');
        // The room made for the worst case of escaping goes: events may wait in numbers for a busy page.
        if (json.capacity() > 2 * json.size())
            json.shrink_to_fit();
        return json;
    }

    // Empties the queue towards the page until all three senders are gone. It is the queue's only
    // taker, so events leave in the order in which they were put.
    void forward_events(std::shared_ptr<State> state, uint32_t pid, std::shared_ptr<ChildHandle> child,
        std::shared_ptr<EventQueue> queue, OutputEncoding encoding, EventSink sink)
    {
        bool is_page_gone = false;
        while (auto event = queue->take()) {
            // Done before the event is sent: when the page learns of the end, the pid no longer
            // leads to this child.
            if (event->kind == RawEvent::Kind::Terminated)
                state->forget_child(pid, child);
            // Keeps taking events although nobody receives them. If it stopped, the readers would
            // block in `put`, the child could hang on a full pipe, and the threads would never
            // end.
            if (is_page_gone)
                continue;
            auto json = converted_event(*event, encoding);
            while (true) {
                // The text is passed without being moved, since the same event is offered again
                // after a delay if the page cannot take it yet.
                auto const delivery = sink(json);
                if (delivery == Delivery::Sent)
                    break;
                if (delivery == Delivery::Closed) {
                    is_page_gone = true;
                    break;
                }
                std::this_thread::sleep_for(RESEND_DELAY);
            }
        }
    }

    // Starts the child and the three threads and one task that serve it, then returns without
    // waiting for output. Nothing is registered or started if `start_child` fails.
    Result<uint32_t> spawn_child(const std::shared_ptr<State>& state, PreparedCommand command, EventSink sink)
    {
        auto started = TRY(start_child(command.executable, command.args, command.setup));
        auto child = std::make_shared<ChildHandle>();
        child->pid = started.pid;
        child->pidfd = std::move(started.pidfd);
        auto input = std::make_shared<StdinPipe>();
        input->fd = std::move(started.stdin_write);

        bool const is_raw = command.encoding.kind == OutputEncoding::Kind::Raw;
        // Three senders: the two readers and the waiter. The number must follow any change in the
        // threads below that call `drop_sender`.
        auto queue = std::make_shared<EventQueue>(3);
        auto readers = std::make_shared<ReaderCount>(2);
        auto const start_reader = [&](UniqueFd fd, RawEvent::Kind kind) {
            // The thread is detached, so it captures by value and owns its descriptor; a reference
            // to a local of `spawn_child` would soon dangle.
            std::thread([fd = std::move(fd), kind, is_raw, queue, readers]() mutable {
                read_output(std::move(fd), kind, is_raw, queue);
                // Comes after the reader's last `put`, so by the time the count reaches zero all
                // output events have passed into the queue.
                readers->finish_one();
                queue->drop_sender();
            }).detach();
        };
        start_reader(std::move(started.stdout_read), RawEvent::Kind::Stdout);
        start_reader(std::move(started.stderr_read), RawEvent::Kind::Stderr);
        std::thread([child, queue, readers] {
            auto exit = wait_for_exit(*child);
            // A child can exit while output is still unread in its pipes. Waiting for the readers
            // keeps the closing event behind the last output.
            readers->wait_for_all();
            if (exit)
                queue->put({ .kind = RawEvent::Kind::Terminated, .bytes = {}, .exit = *exit });
            else
                queue->put({ .kind = RawEvent::Kind::Error, .bytes = exit.error().message, .exit = {} });
            queue->drop_sender();
        }).detach();

        auto const pid = static_cast<uint32_t>(started.pid);
        {
            // Registration must come before the forwarding task starts. A short-lived child could
            // otherwise be forgotten before it was entered, and its entry would then stay behind.
            // A leftover entry under a reused pid is replaced.
            std::scoped_lock lock(state->registry_lock);
            state->registry.insert_or_assign(pid, RegisteredChild { .child = child, .input = std::move(input) });
        }
        run_in_background([state, pid, child, queue, encoding = std::move(command.encoding),
                              sink = std::move(sink)]() mutable {
            forward_events(std::move(state), pid, std::move(child), std::move(queue), std::move(encoding),
                std::move(sink));
        });
        return pid;
    }

    // The background side of stdin_write: writes the queued buffers one by one, answers each
    // request with its own result, and ends when the queue is empty. A failed write does not stop
    // the ones behind it.
    void drain_stdin(std::shared_ptr<StdinPipe> input)
    {
        while (true) {
            std::optional<StdinPipe::PendingWrite> next;
            {
                std::scoped_lock lock(input->lock);
                if (input->pending.empty()) {
                    // Cleared under the same lock that saw the queue empty. A new write is
                    // therefore either seen by this task or finds the flag down and starts
                    // another.
                    input->is_writing = false;
                    return;
                }
                next.emplace(std::move(input->pending.front()));
                input->pending.pop_front();
            }
            // Written without the lock, since a child that does not read can hold this call up for
            // long, and `handle` needs the lock to queue more.
            auto written = write_all(input->fd.get(), next->bytes);
            if (written)
                std::move(next->responder).ok("null");
            else
                std::move(next->responder).error(written.error().message);
        }
    }

} // namespace

// The stream is shared, so copies of the sink send over the same one. This sink reports only
// success or a closed page, so it never causes a resend.
EventSink channel_event_sink(Channel channel)
{
    return [stream = std::make_shared<ChannelStream>(std::move(channel))](std::string json) {
        return stream->send_json(std::move(json)) ? Delivery::Sent : Delivery::Closed;
    };
}

// On Linux this link names the executable of the running process, independent of the working
// directory and of how the program was called.
Result<std::string> current_executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error(os_error_text(error.value()));
    return path.string();
}

ProcessCommands::ProcessCommands(ProcessEnvironment environment)
    : m_state(std::make_shared<State>())
{
    // The two functions filled in below can then be called without a check. A missing identifier
    // is replaced by an empty text.
    m_state->environment = std::move(environment);
    if (!m_state->environment.executable_path)
        m_state->environment.executable_path = current_executable_path;
    if (!m_state->environment.application_identifier)
        m_state->environment.application_identifier = [] { return std::string(); };
}

// Reaches registered children only; a program started by an execute request runs on to its end.
// Threads and tasks still at work keep the shared state alive.
ProcessCommands::~ProcessCommands() { kill_all(); }

// Must accept the same names that `handle` has a branch for.
bool ProcessCommands::is_process_command(std::string_view command)
{
    return command == EXECUTE || command == SPAWN || command == KILL || command == STDIN_WRITE;
}

// Takes the whole registry at once and signals outside its lock. Failures are dropped, as there is
// no request to answer. The forwarding tasks still see their children end.
void ProcessCommands::kill_all()
{
    std::map<uint32_t, RegisteredChild> children;
    {
        std::scoped_lock lock(m_state->registry_lock);
        children.swap(m_state->registry);
    }
    for (auto& [pid, entry] : children)
        static_cast<void>(kill_child(*entry.child));
}

// Counts registry entries, not processes: a killed child leaves the count at once, even if it has
// not been collected yet.
size_t ProcessCommands::child_count() const
{
    std::scoped_lock lock(m_state->registry_lock);
    return m_state->registry.size();
}

// Each path either answers the responder once or hands it on to a task that will. Arguments are
// read in a fixed order, so with several bad ones the first is the one reported.
void ProcessCommands::handle(std::string_view command, BridgeRequest request, Responder responder)
{
    // Moves the responder away, so every use must be followed by a return.
    auto const fail = [&](const Error& error) { std::move(responder).error(error.message); };

    if (command == EXECUTE || command == SPAWN) {
        auto program = required_arg<std::string>(request, command, "program");
        if (!program)
            return fail(program.error());
        auto args = required_arg<PageArgs>(request, command, "args", read_page_args);
        if (!args)
            return fail(args.error());
        // Filled for a spawn request only, which is also the only path that reads it.
        std::optional<uint32_t> channel_id;
        if (command == SPAWN) {
            auto channel = required_arg<uint32_t>(request, command, "onEvent", [](const Json& value) -> Result<uint32_t> {
                auto text = TRY(decode_json_value<std::string>(value));
                return parse_channel_string(text);
            });
            if (!channel)
                return fail(channel.error());
            channel_id = *channel;
        }
        auto options = required_arg<CommandOptions>(request, command, "options", read_options);
        if (!options)
            return fail(options.error());

        if (command == EXECUTE) {
            // The task owns all it needs by move, because the request and its arguments are gone
            // once `handle` returns. Preparing happens in there too, so a refusal is also answered
            // from the task.
            run_in_background([state = m_state, request = std::move(request), program = std::move(*program),
                                  args = std::move(*args), options = std::move(*options),
                                  responder = std::move(responder)]() mutable {
                auto prepared = state->prepare(request, program, args, options);
                if (!prepared)
                    return std::move(responder).error(prepared.error().message);
                auto reply = run_to_completion(*prepared);
                if (!reply)
                    return std::move(responder).error(reply.error().message);
                std::move(responder).ok(std::move(*reply));
            });
            return;
        }
        auto prepared = m_state->prepare(request, *program, *args, *options);
        if (!prepared)
            return fail(prepared.error());
        auto sink = m_state->environment.event_sink(request.webview_label, *channel_id);
        // From here on events may already be on their way to the page before the pid is returned.
        auto pid = spawn_child(m_state, std::move(*prepared), std::move(sink));
        if (!pid)
            return fail(pid.error());
        return std::move(responder).ok(std::to_string(*pid));
    }

    if (command == KILL) {
        auto pid = required_arg<uint32_t>(request, command, "pid");
        if (!pid)
            return fail(pid.error());
        int failure = 0;
        {
            // Held across the signal, which takes the child's own lock inside it. No other code
            // here takes the two in the opposite order, and it must stay so to avoid a deadlock.
            std::scoped_lock lock(m_state->registry_lock);
            auto entry = m_state->registry.find(*pid);
            // An unknown pid is a success: the child has usually ended and been forgotten just
            // before the request came.
            if (entry == m_state->registry.end())
                return std::move(responder).ok("null");
            auto child = std::move(entry->second);
            // The entry goes even if the signal fails. From now on a stdin_write for this pid is
            // answered with null and writes nothing, while the termination event still arrives
            // through the forwarding task.
            m_state->registry.erase(entry);
            failure = kill_child(*child.child);
        }
        if (failure != 0)
            return std::move(responder).error(os_error_text(failure));
        return std::move(responder).ok("null");
    }

    if (command == STDIN_WRITE) {
        auto pid = required_arg<uint32_t>(request, command, "pid");
        if (!pid)
            return fail(pid.error());
        auto buffer = required_arg<std::string>(request, command, "buffer", read_buffer);
        if (!buffer)
            return fail(buffer.error());
        std::shared_ptr<StdinPipe> input;
        {
            std::scoped_lock lock(m_state->registry_lock);
            auto entry = m_state->registry.find(*pid);
            if (entry == m_state->registry.end())
                return std::move(responder).ok("null");
            // A share of its own keeps the pipe valid after the registry lock is released, even if
            // a kill removes the entry meanwhile.
            input = entry->second.input;
        }
        // A child that does not read would block the writer; the main thread never waits for it.
        std::scoped_lock lock(input->lock);
        // The answer is given by `drain_stdin` once the bytes are written, not here.
        input->pending.push_back({ .bytes = std::move(*buffer), .responder = std::move(responder) });
        // One task at a time keeps the bytes in call order: three quick writes queue up behind the
        // first one's task instead of racing for the pipe.
        if (!input->is_writing) {
            input->is_writing = true;
            run_in_background([input] { drain_stdin(input); });
        }
        return;
    }

    std::move(responder).error("Command " + std::string(command) + " not found");
}

} // namespace Brevon
