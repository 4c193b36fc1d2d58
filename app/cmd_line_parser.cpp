/*
 * Turns command-line words into handler calls. A word starting with "-" or "/" names a value
 * option (its value is the next word, or the text after ":" or "="), a switch, or nothing known.
 * Any other word goes to the positional handler. A handler that refuses a word does not stop the
 * scan. Instead, once every word is read, each handler's Validate is asked in turn, and the first
 * complaint becomes the reported error. Report keeps only the first error of a parse and tells the
 * error handler so that the run switches to doing nothing.
 */
#include "app/cmd_line_parser.h"

#include <charconv>

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"

namespace curatrix {

namespace {

bool StartsSwitch(std::string_view argument) {
    // A lone "-" or "/" also counts and gives an empty name, which is then reported as unknown.
    return !argument.empty() && (argument.front() == '-' || argument.front() == '/');
}

// The switch name without its leading "-", "/" or "--".
std::string_view SwitchName(std::string_view argument) {
    // "--source", "-source" and "/source" all give "source"; a lone "-" gives an empty name.
    if (argument.size() >= 2 && argument[0] == '-' && argument[1] == '-') {
        return argument.substr(2);
    }
    return argument.substr(1);
}

// The name ends at the first ":" (the original syntax) or "=" (the --name=value form).
std::size_t NameEnd(std::string_view name) {
    // npos when the name holds neither character.
    return name.find_first_of(":=");
}

}  // namespace

bool CStringOption::Handle(std::string, std::string value) {
    target_ = std::move(value);
    return true;
}

bool CPathOption::Handle(std::string, std::string value) {
    // For example the typed text "C:\Gallery\" arrives as C:\Gallery" and is stored as
    // C:\Gallery\.
    if (!value.empty() && value.back() == '"') {
        value.back() = '\\';
    }
    target_ = std::move(value);
    return true;
}

bool CListOption::Handle(std::string, std::string value) {
    // Each repeat adds an entry, so "/c A /c B" keeps both, in order.
    target_.push_back(std::move(value));
    return true;
}

bool CCountOption::Handle(std::string, std::string value) {
    std::size_t count = 0;
    const char* end = value.data() + value.size();
    // from_chars accepts no sign or leading space, and the stop check refuses trailing text. So
    // "4x", "-1" and an empty value fail, "0" and "17" (with largest 16) are out of range, and the
    // target is left unchanged.
    const auto [stop, error] = std::from_chars(value.data(), end, count);
    if (error != std::errc() || stop != end || count < 1 || count > largest_) {
        refusal_ = FormatText(GetString("--%s takes a whole number from 1 to %s, not \"%s\""),
                              {name_, std::to_string(largest_), value});
        return false;
    }
    target_ = count;
    return true;
}

bool CFlagOption::Handle(std::string, std::string) {
    target_ = true;
    return true;
}

bool CModeOption::Handle(std::string name, std::string) {
    // The refused mode's name becomes the Validate text. In "/installall /uninstall" the refusal
    // is "uninstall", and installall stays selected.
    if (exclusive_ && mode_chosen_) {
        refusal_ = std::move(name);
        return false;
    }
    selected_ = operation_;
    mode_chosen_ = true;
    return true;
}

bool CDefaultArgument::Handle(std::string, std::string) {
    // mode_chosen_ is left alone, so a real mode given later still replaces this choice without
    // being refused.
    selected_ = operation_;
    return true;
}

bool CStrayArgument::Handle(std::string name, std::string value) {
    // Only the first stray word is named; later ones just reselect the do-nothing operation.
    if (refusal_.empty()) {
        refusal_ = FormatText(
            GetString("\"%s\" is neither an option nor the value of one; category ids are "
                      "given with /c, for example /c %s"),
            {value, value});
    }
    return CDefaultArgument::Handle(std::move(name), std::move(value));
}

void CCmdLineParser::AddValueOption(std::string name, ICmdLineHandler* handler) {
    value_options_[std::move(name)] = handler;
}

void CCmdLineParser::AddSwitch(std::string name, ICmdLineHandler* handler) {
    switches_[std::move(name)] = handler;
}

void CCmdLineParser::Report(std::string_view id, const std::string& detail) {
    // Later errors in the same parse are dropped, but the error handler still hears every one.
    if (!first_error_) {
        first_error_ = CmdLineError{std::string(id), detail};
    }
    if (error_handler_ != nullptr) {
        // It only chooses what the run does next; the error itself is kept above.
        IgnoreResult(error_handler_->Handle(std::string(id), detail));
    }
}

bool CCmdLineParser::NamesRegisteredOption(std::string_view argument) const {
    std::string_view name = SwitchName(argument);
    // Cuts at ":" or "=" before looking the name up, so "/source:x" is found as "source".
    name = name.substr(0, std::min(name.size(), NameEnd(name)));
    const std::string key(name);
    return value_options_.count(key) != 0 || switches_.count(key) != 0;
}

bool CCmdLineParser::Parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        // A null argv entry becomes an empty string, which the scan sends to the positional
        // handler.
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return Parse(arguments);
}

bool CCmdLineParser::Parse(const std::vector<std::string>& arguments) {
    // Cleared so an earlier parse's error is not reported again. `result` gathers refusals from
    // Handle without ending the scan.
    first_error_.reset();
    bool result = true;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!StartsSwitch(argument)) {
            if (positional_ == nullptr) {
                // Without a positional handler a plain word ends the parse with false and records
                // no error.
                return false;
            }
            result = positional_->Handle(std::string(), argument) && result;
            continue;
        }
        const std::string name(SwitchName(argument));
        // The whole word is looked up first, so a name containing ":" or "=" is only split when no
        // exact match exists.
        if (auto option = value_options_.find(name); option != value_options_.end()) {
            if (i + 1 >= arguments.size()) {
                Report(kParamNoValue, name);
                return false;
            }
            const std::string& next = arguments[i + 1];
            // Every absolute path begins with "/", so a following "/..." is the value unless
            // it names one of our own options; "-..." never is.
            const bool next_is_option =
                !next.empty() &&
                (next.front() == '-' || (next.front() == '/' && NamesRegisteredOption(next)));
            // Example: "/destination /home/g" takes the path as its value, while "/destination /c"
            // reports destination as having no value.
            if (next_is_option) {
                Report(kParamNoValue, name);
                return false;
            }
            result = option->second->Handle(name, next) && result;
            ++i;
            continue;
        }
        if (auto flag = switches_.find(name); flag != switches_.end()) {
            result = flag->second->Handle(name, std::string()) && result;
            continue;
        }
        // Only value options accept the joined form: "--connections=8" gives key "connections" and
        // value "8", but "/verbose:1" is reported as the unknown parameter "verbose".
        if (const std::size_t end = NameEnd(name); end != std::string::npos) {
            const std::string key = name.substr(0, end);
            if (auto option = value_options_.find(key); option != value_options_.end()) {
                result = option->second->Handle(key, name.substr(end + 1)) && result;
                continue;
            }
            Report(kUnknownParam, key);
            return false;
        }
        Report(kUnknownParam, name);
        return false;
    }

    // Validation runs over the positional handler, then the value options, then the switches, each
    // map in name order; the first complaint ends the parse.
    std::vector<ICmdLineHandler*> in_order;
    if (positional_ != nullptr) {
        in_order.push_back(positional_);
    }
    for (const auto& [name, handler] : value_options_) {
        in_order.push_back(handler);
    }
    for (const auto& [name, handler] : switches_) {
        in_order.push_back(handler);
    }
    for (ICmdLineHandler* handler : in_order) {
        if (std::string complaint = handler->Validate(); !complaint.empty()) {
            Report(kGenericError, complaint);
            return false;
        }
    }
    // False here means a handler refused a word but its Validate had nothing to report, so
    // FirstError may be empty.
    return result;
}

}  // namespace curatrix
