#pragma once

#include "app/result.h"
#include "shell/output_encoding.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// Makes room at the end of `text` for `extra` more bytes without changing its contents. A large text grows eightfold
// at a time (by 512 MiB at most), so a long output is copied few times; room never written costs address space, not
// memory.
void reserve_for_append(std::string& text, size_t extra);

// The JSON string literal of output bytes that arrive in pieces, checked to be UTF-8 in the same pass that escapes
// them. A character cut between two pieces is joined. Writes to the end of `out`, which nothing else may change
// while the stream is open. One thread at a time.
class JsonStringStream {
public:
    // Writes the opening quotation mark.
    explicit JsonStringStream(std::string& out);

    void append(std::string_view bytes);
    // Writes the closing quotation mark; or fails with the first fault in the bytes, worded and placed (index from
    // the first byte of all pieces) as check_utf8 words it. `out` then holds an unfinished literal.
    [[nodiscard]] Result<void> finish();

private:
    void escape(std::string_view bytes);

    std::string& m_out;
    size_t m_index { 0 }; // Of the first byte not written yet.
    char m_carry[4] {};   // The start of a character cut at the end of the last piece.
    size_t m_carry_size { 0 };
    std::optional<std::string> m_error;
};

// One output stream of a child as the page receives it, built while the bytes arrive: a JSON string of strict UTF-8
// text, a JSON array of the raw bytes, or (for a named encoding) a JSON string of the text decoded at the end.
// Writes to the end of `out`, which nothing else may change until finish. One thread at a time.
class OutputValue {
public:
    OutputValue(std::string& out, OutputEncoding);
    OutputValue(const OutputValue&) = delete;
    OutputValue& operator=(const OutputValue&) = delete;

    void append(std::string_view bytes);
    // Faults in up to `bytes` more of the memory that later appends will write, at most `ahead` bytes beyond what is
    // written, for a reader that would otherwise wait for the next bytes. False when there is nothing to do.
    bool fault_in_room(size_t bytes, size_t ahead);
    // Completes the value; fails (strict UTF-8 only) with the UTF-8 error of the bytes.
    [[nodiscard]] Result<void> finish();

private:
    std::string& m_out;
    const char* m_faulted_text { nullptr }; // The memory that m_faulted_end counts in.
    size_t m_faulted_end { 0 };
    bool m_can_fault_in { true };
    OutputEncoding m_encoding;
    std::optional<JsonStringStream> m_text; // Strict UTF-8.
    std::string m_bytes;                    // A named encoding's bytes, decoded at the end.
    bool m_is_first_byte { true };          // Raw.
};

} // namespace Brevon
