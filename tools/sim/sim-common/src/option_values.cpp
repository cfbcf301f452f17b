/*
 * Turns command line text into checked values. read_arguments splits the arguments into names and
 * values and hands each to the caller's function, which can pass it on to apply_simulator_option
 * or apply_program_path. The other functions parse single values and field lists. A result of
 * false from an apply function means an unknown name, while a bad value is a failure with a
 * message.
 */
#include "sim_common/option_values.hpp"

#include <cmath>

namespace sim_common {

Result<std::vector<Argument>>
split_arguments(const std::vector<std::string>& arguments,
                const std::function<bool(std::string_view)>& is_switch) {
    std::vector<Argument> split;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i] == "-h" ? "--help" : arguments[i];
        if (!name.starts_with("--")) {
            return failure("unexpected argument \"" + name + "\"");
        }
        std::optional<std::string> inline_value;
        // Cuts at the first "=", so "--name=a=b" has the value "a=b". The name is shortened before
        // is_switch sees it.
        if (auto equals = name.find('='); equals != std::string::npos) {
            inline_value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (is_switch(name)) {
            // Even an empty value, as in "--help=", is refused for a switch.
            if (inline_value) {
                return failure(name + " takes no value");
            }
            split.push_back(Argument{std::move(name), {}});
            continue;
        }
        if (inline_value) {
            split.push_back(Argument{std::move(name), std::move(*inline_value)});
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument as it stands, even one that starts with "--": "--port
            // --help" gives --port the value "--help". Moving i on keeps it from being read again
            // as a name.
            split.push_back(Argument{std::move(name), arguments[++i]});
        } else {
            return failure(name + " needs a value");
        }
    }
    return split;
}

Result<bool> apply_simulator_option(SimulatorOptions& options, const Argument& argument) {
    const std::string& name = argument.name;
    if (name == "--help") {
        options.help = true;
    } else if (name == "--port") {
        // The type and the upper limit agree, so 65535 is accepted, while 65536 does not fit and
        // is refused.
        return store(options.port, number<std::uint16_t>("--port", argument.value, 0, 65535));
    } else if (name == "--loop-seconds") {
        return store(options.loop_seconds, seconds("--loop-seconds", argument.value));
    } else if (name == "--capture-log") {
        options.capture_log = argument.value;
    } else {
        return false;
    }
    return true;
}

Result<bool> apply_program_path(ProgramPaths& paths, const Argument& argument) {
    const std::string& name = argument.name;
    if (name == "--module") {
        paths.module = argument.value;
    } else if (name == "--hub-sim") {
        paths.hub_sim = argument.value;
    } else if (name == "--phone-sim") {
        paths.phone_sim = argument.value;
    } else if (name == "--usbmux-sim") {
        paths.usbmux_sim = argument.value;
    } else {
        return false;
    }
    return true;
}

Result<bool> read_arguments(const std::vector<std::string>& arguments,
                            const std::function<bool(std::string_view)>& is_switch,
                            const std::function<Result<bool>(const Argument&)>& apply) {
    // Everything is split before anything is applied, so a malformed argument at the end fails
    // before the first option is stored.
    auto split = split_arguments(arguments, is_switch);
    if (!split) {
        return failure(std::move(split).error());
    }
    for (const Argument& argument : *split) {
        auto applied = apply(argument);
        if (!applied) {
            return applied;
        }
        if (!*applied) {
            return failure("unknown option " + argument.name);
        }
    }
    return true;
}

// Collects characters into `part` and ends a field at each comma outside quotes. Thus
// `id=a,name="b, c"` gives two fields, the second with the value `b, c`.
Result<std::vector<Field>> split_fields(std::string_view text) {
    std::vector<Field> fields;
    std::string part;
    bool quoted = false;
    auto finish = [&]() -> Result<bool> {
        // Empty parts are skipped, so a doubled or trailing comma does no harm, and an empty text
        // gives no fields.
        if (part.empty()) {
            return true;
        }
        auto equals = part.find('=');
        // The key may not be empty, but the value may: "name=" is a field, "=x" is an error.
        if (equals == std::string::npos || equals == 0) {
            return failure("\"" + part + "\" is not key=value");
        }
        std::string value = part.substr(equals + 1);
        // Only a pair around the whole value goes; quotes inside it stay. The size test keeps a
        // single quote character from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        fields.push_back(Field{part.substr(0, equals), std::move(value)});
        part.clear();
        return true;
    };
    for (char c : text) {
        // The quote only switches the mode here and is still added to the part, for `finish` to
        // remove.
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ',' && !quoted) {
            if (auto done = finish(); !done) {
                return failure(std::move(done).error());
            }
            continue;
        }
        part.push_back(c);
    }
    // Tested before the last field is finished, since an open quote has swallowed the commas after
    // it.
    if (quoted) {
        return failure("a quote is not closed");
    }
    // The last field has no comma after it to end it.
    if (auto done = finish(); !done) {
        return failure(std::move(done).error());
    }
    return fields;
}

Result<PictureSize> picture_size(std::string_view what, std::string_view text, std::uint32_t low,
                                 std::uint32_t max_width, std::uint32_t max_height) {
    auto x = text.find('x');
    if (x == std::string_view::npos) {
        return failure(std::string(what) + " must be WIDTHxHEIGHT, not \"" + std::string(text) +
                       "\"");
    }
    auto width = number<std::uint32_t>(what, text.substr(0, x), low, max_width);
    if (!width) {
        return failure(std::move(width).error());
    }
    // A second "x", as in "640x360x2", ends up in this text and fails as a number.
    auto height = number<std::uint32_t>(what, text.substr(x + 1), low, max_height);
    if (!height) {
        return failure(std::move(height).error());
    }
    return PictureSize{*width, *height};
}

Result<double> seconds(std::string_view what, std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", so those are refused separately. The end test refuses
    // trailing text, as in "2s".
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0) {
        return failure(std::string(what) + " must be a number of seconds, not \"" +
                       std::string(text) + "\"");
    }
    return value;
}

Result<bool> flag(std::string_view what, std::string_view text) {
    // The bool is the flag's value, not a sign of success: "0" is a successful false, and any
    // other text is a failure.
    if (text == "1") {
        return true;
    }
    if (text == "0") {
        return false;
    }
    return failure(std::string(what) + " must be 0 or 1");
}

} // namespace sim_common
