/*
 * Buffers raw bytes and cuts lines by advancing an offset. Consumed bytes are erased at the next
 * push, so many lines from one read cost a single shift.
 */
#include "shell/line_splitter.h"

namespace Brevon {

void LineSplitter::push(std::string_view bytes)
{
    if (m_start > 0) {
        m_pending.erase(0, m_start);
        m_start = 0;
    }
    m_pending.append(bytes);
}

std::optional<std::string> LineSplitter::next_line()
{
    auto end = m_pending.find('\n', m_start);
    if (end == std::string::npos)
        end = m_pending.find('\r', m_start);
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = m_pending.substr(m_start, end + 1 - m_start);
    m_start = end + 1;
    return line;
}

std::optional<std::string> LineSplitter::finish()
{
    if (m_start >= m_pending.size())
        return std::nullopt;
    std::string rest = m_pending.substr(m_start);
    // The offset is reset with the buffer, so later pushes start afresh.
    m_pending.clear();
    m_start = 0;
    return rest;
}

} // namespace Brevon
