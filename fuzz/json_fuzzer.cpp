// libFuzzer target: the program's JSON reader, checked against its strict reader on every input. Both must accept or
// refuse alike, with the same error text, the same value (down to the kind of number) and the same written text; the
// writer must give the library's own text.
#include "app/json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition, const char* what)
{
    if (condition)
        return;
    fprintf(stderr, "fuzz invariant broken: %s\n", what);
    abort();
}

// Equal values of the same kinds all the way down (the library's == calls 1 and 1.0 equal).
bool is_same_value(const Brevon::Json& a, const Brevon::Json& b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!is_same_value(a[i], b[i]))
                return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto at = a.begin(), other = b.begin(); at != a.end(); ++at, ++other) {
            if (at.key() != other.key() || !is_same_value(at.value(), other.value()))
                return false;
        }
        return true;
    }
    if (a.is_number_float()) {
        auto const x = a.get<double>();
        auto const y = b.get<double>();
        return (x == y && std::signbit(x) == std::signbit(y)) || (x != x && y != y);
    }
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view const text(reinterpret_cast<const char*>(data), size);
    auto fast = Brevon::parse_json(text);
    auto strict = Brevon::parse_json_strict(text);
    check(fast.has_value() == strict.has_value(), "the readers disagree on accepting the input");
    if (!fast) {
        check(fast.error().message == strict.error().message, "the readers give different error texts");
        return 0;
    }
    check(is_same_value(*fast, *strict), "the readers build different values");
    auto const written = Brevon::to_json_text(*fast);
    check(written == fast->dump(-1, ' ', false, Brevon::Json::error_handler_t::replace),
        "the writer differs from the library's");
    auto again = Brevon::parse_json(written);
    check(again.has_value() && Brevon::to_json_text(*again) == written, "written JSON does not read back");

    // The member "a" or the first element, read as bytes when it is a list of byte values.
    auto kept = Brevon::parse_json_keeping_byte_list(text, "a", 0);
    check(kept.has_value(), "the byte-keeping reader refuses what the others take");
    Brevon::Json* slot = nullptr;
    if (strict->is_object() && strict->contains("a"))
        slot = &(*strict)["a"];
    else if (strict->is_array() && !strict->empty())
        slot = &(*strict)[0];
    bool const is_byte_list = slot && slot->is_array() && std::all_of(slot->begin(), slot->end(), [](auto const& item) {
        return item.is_number_unsigned() && item.template get<uint64_t>() <= 255;
    });
    check(kept->bytes.has_value() == is_byte_list, "the byte list is kept or not kept wrongly");
    if (is_byte_list) {
        std::string bytes;
        for (auto const& item : *slot)
            bytes += static_cast<char>(item.get<uint64_t>());
        check(kept->bytes->view() == bytes, "the kept bytes differ from the list");
        *slot = nullptr;
    }
    check(is_same_value(kept->value, *strict), "the byte-keeping reader builds a different value");
    return 0;
}
