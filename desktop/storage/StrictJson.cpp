#include "StrictJson.h"

#include <vector>

namespace tessarine::storage {

namespace {

using json = nlohmann::json;

class StrictBuilder {
public:
    explicit StrictBuilder(const StrictJsonRules& rules) : rules_(rules) {}

    bool null() { return add(json(nullptr)); }
    bool boolean(bool v) { return add(json(v)); }
    bool number_integer(json::number_integer_t v) { return add(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return add(json(v)); }
    bool string(json::string_t& v) { return add(json(std::move(v))); }
    bool binary(json::binary_t&) { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& k)
    {
        json& object = *stack_.back();
        if (rules_.uniqueKeysAt(stack_.size()) && object.contains(k))
            return refuse("duplicate key \"" + k + "\"");
        pendingKey_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        return refuse(ex.what());
    }

    json root;
    std::string error;

private:
    bool refuse(std::string why)
    {
        if (error.empty())
            error = std::move(why);
        return false;
    }

    json* place(json&& value)
    {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[pendingKey_];
        slot = std::move(value);
        return &slot;
    }

    bool add(json&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(json&& container)
    {
        if (stack_.size() + 1 > rules_.maxDepth)
            return refuse("JSON nesting is deeper than " + std::to_string(rules_.maxDepth) + " levels");
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        stack_.pop_back();
        return true;
    }

    const StrictJsonRules& rules_;
    std::vector<json*> stack_;
    json::string_t pendingKey_;
};

} // namespace

Result<json> parse_strict_json(std::string_view text, const StrictJsonRules& rules)
{
    StrictBuilder builder(rules);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok)
        return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    return std::move(builder.root);
}

} // namespace tessarine::storage
