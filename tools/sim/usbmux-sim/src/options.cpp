/*
 * Turns the command line into Options and refuses values that do not fit together. parse_options
 * has each argument stored by apply, which leaves values made of several parts to parse_phone,
 * parse_refusal and parse_timer. Only then does check compare the options with each other, so a
 * timer may come before the phone it names. Errors are passed up as text for the caller to print.
 */
#include "options.hpp"

#include "sim_common/option_values.hpp"

#include <cstdint>
#include <set>

namespace usbmux_sim {
namespace {

using media_gen::failure;
using sim_common::Argument;
using sim_common::Field;
using sim_common::number;
using sim_common::store;

// Device ids run from 1 up to this; 0 is left out because the parsers take it to mean that no
// device was given.
constexpr std::uint64_t MAX_DEVICE = UINT32_MAX;

bool is_switch(std::string_view name) {
    return name == "--help";
}

Result<bool> apply_phone_field(PhoneSetup& phone, const Field& field) {
    const std::string& value = field.value;
    if (field.key == "serial") {
        // Gives a serial written as empty its own message; the test at the end of parse_phone is
        // for one that was left out.
        if (value.empty()) {
            return failure("a phone's serial must not be empty");
        }
        phone.serial = value;
        return true;
    }
    if (field.key == "device") {
        return store(phone.device, number<std::uint64_t>("device", value, 1, MAX_DEVICE));
    }
    if (field.key == "port") {
        return store(phone.port, number<std::uint16_t>("port", value, 1, 65535));
    }
    if (field.key == "attached") {
        return store(phone.attached, sim_common::flag("attached", value));
    }
    if (field.key == "connection") {
        // The connection is optional and parse_phone does not look at it again, so an empty one
        // has to be stopped here.
        if (value.empty()) {
            return failure("a phone's connection must not be empty");
        }
        phone.connection = value;
        return true;
    }
    return failure("unknown --phone field \"" + field.key + "\"");
}

// Three outcomes: true when the argument was stored, false when the name is unknown, and a failure
// when the name is known but its value is bad. Phones, refusals and timers are appended, which
// makes those options repeatable, whereas --socket and --commands overwrite what was there.
Result<bool> apply(Options& options, const Argument& argument) {
    const std::string& name = argument.name;
    const std::string& value = argument.value;
    if (name == "--help") {
        options.help = true;
    } else if (name == "--socket") {
        if (value.empty()) {
            return failure("--socket needs a path");
        }
        options.socket = value;
    } else if (name == "--phone") {
        auto phone = parse_phone(value);
        if (!phone) {
            return failure(std::move(phone).error());
        }
        options.phones.push_back(std::move(phone).value());
    } else if (name == "--refuse") {
        auto refusal = parse_refusal(value);
        if (!refusal) {
            return failure(std::move(refusal).error());
        }
        options.refusals.push_back(*refusal);
    } else if (name == "--plug-after" || name == "--unplug-after") {
        auto kind = name == "--plug-after" ? Command::Kind::plug : Command::Kind::unplug;
        // The option's name goes along so that an error says which of the two timer options was
        // wrong.
        auto timer = parse_timer(name, kind, value);
        if (!timer) {
            return failure(std::move(timer).error());
        }
        options.timers.push_back(*timer);
    } else if (name == "--commands") {
        options.commands = value;
    } else {
        return false;
    }
    return true;
}

Result<bool> check(const Options& options) {
    if (options.socket.empty()) {
        return failure("--socket is required");
    }
    std::set<std::uint64_t> devices;
    for (const PhoneSetup& phone : options.phones) {
        // insert reports false in second when the id is already in the set. Ids must be unique
        // because events, commands and Connect requests name a phone by its id alone.
        if (!devices.insert(phone.device).second) {
            return failure("two phones have device " + std::to_string(phone.device));
        }
    }
    // With only device=7 set up, "--plug-after 8:2" fails here instead of being merely logged when
    // the timer fires. Refusals are not compared with the phones, so one may name a device that no
    // phone has.
    for (const TimedCommand& timer : options.timers) {
        if (!devices.contains(timer.command.device)) {
            return failure("no phone has device " + std::to_string(timer.command.device));
        }
    }
    return true;
}

} // namespace

Result<PhoneSetup> parse_phone(std::string_view text) {
    auto fields = sim_common::split_fields(text);
    if (!fields) {
        return failure("--phone: " + fields.error());
    }
    PhoneSetup phone;
    for (const Field& field : *fields) {
        if (auto applied = apply_phone_field(phone, field); !applied) {
            return failure("--phone: " + applied.error());
        }
    }
    // A field that was not given is still empty or zero, and the ranges above start at 1, so zero
    // cannot have been typed in: "serial=A,device=7" leaves port at 0 and is refused.
    if (phone.serial.empty() || phone.device == 0 || phone.port == 0) {
        return failure("--phone needs serial, device and port");
    }
    return phone;
}

Result<Refusal> parse_refusal(std::string_view text) {
    auto fields = sim_common::split_fields(text);
    if (!fields) {
        return failure("--refuse: " + fields.error());
    }
    Refusal refusal;
    for (const Field& field : *fields) {
        // Starts out as the error for an unknown key; a known key replaces it with the result of
        // its own parsing, so one test below covers both cases.
        Result<bool> applied = failure("unknown --refuse field \"" + field.key + "\"");
        if (field.key == "device") {
            applied =
                store(refusal.device, number<std::uint64_t>("device", field.value, 1, MAX_DEVICE));
        } else if (field.key == "result") {
            applied =
                store(refusal.result, number<std::uint64_t>("result", field.value, 1, UINT32_MAX));
        }
        if (!applied) {
            return failure("--refuse: " + applied.error());
        }
    }
    if (refusal.device == 0 || refusal.result == 0) {
        return failure("--refuse needs device and result");
    }
    return refusal;
}

// Splits at the first colon: "7:2" becomes device 7 after 2 seconds. Whatever follows that colon
// goes to the seconds parser whole, so a second colon is left for it to judge.
Result<TimedCommand> parse_timer(std::string_view what, Command::Kind kind, std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return failure(std::string(what) + " must be ID:SECONDS, not \"" + std::string(text) +
                       "\"");
    }
    TimedCommand timer;
    timer.command.kind = kind;
    auto device = number<std::uint64_t>(what, text.substr(0, colon), 1, MAX_DEVICE);
    if (!device) {
        return failure(std::move(device).error());
    }
    timer.command.device = *device;
    auto seconds = sim_common::seconds(what, text.substr(colon + 1));
    if (!seconds) {
        return failure(std::move(seconds).error());
    }
    timer.seconds = *seconds;
    return timer;
}

Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    auto read = sim_common::read_arguments(
        arguments, is_switch, [&](const Argument& argument) { return apply(options, argument); });
    if (!read) {
        return failure(std::move(read).error());
    }
    // Returns before check, so --help works without --socket. A malformed argument still fails,
    // since the arguments have been read by then.
    if (options.help) {
        return options;
    }
    if (auto checked = check(options); !checked) {
        return failure(std::move(checked).error());
    }
    return options;
}

// Printed to standard output for --help and to standard error after bad options. The port and
// result numbers in the text are written out by hand, so a change to the constants has to be
// repeated here.
std::string usage() {
    return R"(usage: usbmux-sim --socket PATH [options]
Plays the USB multiplexer daemon on a Unix socket for the plug-in's phones on a
cable: answers Listen with the phones plugged in and then tells of every phone
plugged in or unplugged; answers Connect by relaying the connection to the
phone's camera app, a TCP port on 127.0.0.1 (a phone-sim).

  --socket PATH             the Unix socket to listen on (replaced if it exists)
  --phone FIELDS            a phone, repeatable:
                            serial=SERIAL,device=ID,port=TCPPORT[,attached=1]
                            [,connection=USB]; device is its id in events and
                            Connect requests, port where its camera app is reached
                            (Connect asks for port 14320 of the phone); attached=1
                            plugs it in from the start
  --refuse device=ID,result=N  answer Connect to that device with result N
                            (2: the device is gone, 3: nothing listens on the port)
  --plug-after ID:SECONDS   plug the phone in that long after the start; repeatable
  --unplug-after ID:SECONDS unplug it that long after the start; repeatable
  --commands PATH           read commands from PATH (e.g. a named pipe); "-",
                            the default, is standard input

Commands, one a line: "plug ID", "unplug ID", "announce ID SERIAL" (reports
a phone plugged in as attached again, now with that serial, without a Detached
first), "hang-up" (ends every Listen connection, as a daemon that restarts
does). Run in the background, give it --commands (a terminal would stop it for
reading).
The first line on stdout is "listening on PATH". stderr tells what each client
asks ("Listen", "Connect device=7 port=14320") and what became of it.
)";
}

} // namespace usbmux_sim
