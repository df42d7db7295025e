#include "app/json.h"

#include <unordered_set>
#include <vector>

namespace Brevon {

namespace {

// Builds the value like the library's own DOM parser, and stops at a repeated key. Linear, unlike a parser
// callback.
class StrictSax : public nlohmann::json_sax<Json> {
public:
    explicit StrictSax(Json& root)
        : m_root(root)
    {
    }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override
    {
        auto* object = add_container(Json::object());
        m_stack.push_back(object);
        m_keys.emplace_back();
        return true;
    }
    bool key(string_t& key) override
    {
        if (!m_keys.back().insert(key).second) {
            m_error = "duplicate field `" + key + "`";
            return false;
        }
        m_pending_key = std::move(key);
        return true;
    }
    bool end_object() override
    {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        auto* array = add_container(Json::array());
        m_stack.push_back(array);
        m_keys.emplace_back();
        return true;
    }
    bool end_array() override
    {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) override
    {
        m_error = exception.what();
        // The library's messages start with "[json.exception.parse_error.101] "; keep the readable part.
        if (auto at = m_error.find("] "); m_error.starts_with("[json.exception") && at != std::string::npos)
            m_error.erase(0, at + 2);
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    template<typename Value>
    bool add(Value&& value)
    {
        add_container(Json(std::forward<Value>(value)));
        return true;
    }
    Json* add_container(Json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        auto* parent = m_stack.back();
        if (parent->is_array()) {
            parent->push_back(std::move(value));
            return &parent->back();
        }
        // Keys are known to be new (duplicates stop the parse), so the member is appended without the object's own
        // look-up, which scans every earlier key and would make wide objects quadratic.
        auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(parent->get_ref<Json::object_t&>());
        members.emplace_back(std::move(m_pending_key), std::move(value));
        return &members.back().second;
    }

    Json& m_root;
    std::vector<Json*> m_stack;
    std::vector<std::unordered_set<std::string>> m_keys;
    std::string m_pending_key;
    std::string m_error;
};

} // namespace

Result<Json> parse_json(std::string_view text)
{
    // The library accepts a byte order mark and stops at a NUL byte; a page's JSON has neither.
    if (text.starts_with("\xEF\xBB\xBF"))
        return make_error("expected value at line 1 column 1");
    if (text.find('\0') != std::string_view::npos)
        return make_error("unexpected NUL byte in JSON text");
    Json root;
    StrictSax sax(root);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& exception) {
        return make_error(exception.what());
    }
    if (!parsed)
        return make_error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return root;
}

std::string to_json_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text)
{
    return to_json_text(Json(std::string(text)));
}

} // namespace Brevon
