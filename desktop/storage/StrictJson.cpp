/*
 * Builds a JSON value from the events of nlohmann's SAX parser, so that depth limits, repeated
 * keys and dropped members are judged while the text is read. Values enter through add or open,
 * which place them in the container on top of stack_, and close takes that container off again. A
 * handler that returns false stops the parse, and the reason stays in error for parse_strict_json
 * to report.
 */
#include "StrictJson.h"

#include <set>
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
        // Inside a dropped member keys are neither compared nor recorded, so duplicates there
        // pass.
        if (skipping_ > 0)
            return true;
        Level& level = stack_.back();
        // Kept keys are looked up in the object itself, dropped ones in droppedKeys, because they
        // never reach the object.
        if (rules_.uniqueKeysAt(stack_.size()) &&
            (level.value->contains(k) || level.droppedKeys.count(k) != 0))
            return refuse("duplicate key \"" + k + "\"");
        if (!rules_.keepMember(stack_.size(), k)) {
            skipNext_ = true;
            level.droppedKeys.insert(std::move(k));
            return true;
        }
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
        // The first reason wins; a later one cannot overwrite it.
        if (error.empty())
            error = std::move(why);
        return false;
    }

    // The returned pointer goes into stack_. It stays valid because a parent gains no further
    // element until the child is closed, and only then can a push_back move its elements.
    json* place(json&& value)
    {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *stack_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[pendingKey_];
        slot = std::move(value);
        return &slot;
    }

    // A scalar of a dropped member, or anywhere inside one, is read and let go.
    bool dropping()
    {
        if (skipping_ > 0)
            return true;
        // The flag covers exactly one value, so reading it also clears it.
        const bool dropped = skipNext_;
        skipNext_ = false;
        return dropped;
    }

    bool add(json&& value)
    {
        if (!dropping())
            place(std::move(value));
        return true;
    }

    bool open(json&& container)
    {
        if (dropping()) {
            ++skipping_;
            // Kept and skipped levels count together: with two kept levels open and a skipDepth of
            // 512, 510 nested containers pass and the next is refused.
            if (stack_.size() + skipping_ > rules_.skipDepth)
                return refuse("JSON nesting is deeper than " + std::to_string(rules_.skipDepth) + " levels");
            return true;
        }
        // Checked before the container is placed: with maxDepth 2, "[[1]]" passes and "[[[1]]]" is
        // refused at its third bracket.
        if (stack_.size() + 1 > rules_.maxDepth)
            return refuse("JSON nesting is deeper than " + std::to_string(rules_.maxDepth) + " levels");
        stack_.push_back(Level{place(std::move(container)), {}});
        return true;
    }

    bool close()
    {
        if (skipping_ > 0)
            --skipping_;
        else
            stack_.pop_back();
        return true;
    }

    struct Level {
        json* value;
        std::set<std::string> droppedKeys; // for the duplicate check
    };

    // Held by reference, so the rules must outlive the builder.
    const StrictJsonRules& rules_;
    std::vector<Level> stack_;
    json::string_t pendingKey_;
    bool skipNext_ = false;     // the next value belongs to a dropped member
    std::size_t skipping_ = 0;  // containers open inside a dropped member
};

} // namespace

Result<json> parse_strict_json(std::string_view text, const StrictJsonRules& rules)
{
    StrictBuilder builder(rules);
    bool ok = false;
    try {
        // The final true makes the parser refuse anything but white space after the value.
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok)
        return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    return std::move(builder.root);
}

} // namespace tessarine::storage
