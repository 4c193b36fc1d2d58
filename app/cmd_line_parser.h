#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cmd_line_context.h"

namespace curatrix {

// Error ids reported through the error handler.
inline constexpr std::string_view kParamNoValue = "PARAM_NO_VALUE";
inline constexpr std::string_view kUnknownParam = "UNKNOWN_PARAM";
inline constexpr std::string_view kGenericError = "GENERIC_ERROR";

class ICmdLineHandler {
  public:
    virtual ~ICmdLineHandler() = default;
    // True when the argument was accepted.
    [[nodiscard]] virtual bool Handle(std::string name, std::string value) = 0;
    // Empty when the handler has no complaint, else an error text.
    [[nodiscard]] virtual std::string Validate() { return {}; }
};

class CStringOption : public ICmdLineHandler {
  public:
    explicit CStringOption(std::string& target) : target_(target) {}
    [[nodiscard]] bool Handle(std::string name, std::string value) override;

  private:
    std::string& target_;
};

// A path typed as a quoted folder with a trailing backslash reaches the program ending in a
// double quote; that quote stands for the backslash.
class CPathOption : public ICmdLineHandler {
  public:
    explicit CPathOption(std::string& target) : target_(target) {}
    [[nodiscard]] bool Handle(std::string name, std::string value) override;

  private:
    std::string& target_;
};

class CListOption : public ICmdLineHandler {
  public:
    explicit CListOption(std::vector<std::string>& target) : target_(target) {}
    [[nodiscard]] bool Handle(std::string name, std::string value) override;

  private:
    std::vector<std::string>& target_;
};

// A whole number from 1 to `largest`; any other value is refused by Validate, naming the
// option and the value.
class CCountOption : public ICmdLineHandler {
  public:
    CCountOption(std::string name, std::size_t& target, std::size_t largest)
        : name_(std::move(name)), target_(target), largest_(largest) {}
    [[nodiscard]] bool Handle(std::string name, std::string value) override;
    [[nodiscard]] std::string Validate() override { return refusal_; }

  private:
    std::string name_;
    std::size_t& target_;
    std::size_t largest_;
    std::string refusal_;
};

class CFlagOption : public ICmdLineHandler {
  public:
    explicit CFlagOption(bool& target) : target_(target) {}
    [[nodiscard]] bool Handle(std::string name, std::string value) override;

  private:
    bool& target_;
};

// Selects a workflow operation. An exclusive mode refuses to follow another chosen mode and
// then reports the refused name from Validate.
class CModeOption : public ICmdLineHandler {
  public:
    CModeOption(WorkFlowFunction operation, WorkFlowFunction& selected, bool& mode_chosen,
                bool exclusive = true)
        : operation_(std::move(operation)),
          selected_(selected),
          mode_chosen_(mode_chosen),
          exclusive_(exclusive) {}
    [[nodiscard]] bool Handle(std::string name, std::string value) override;
    [[nodiscard]] std::string Validate() override { return refusal_; }

  protected:
    WorkFlowFunction operation_;
    WorkFlowFunction& selected_;
    bool& mode_chosen_;
    bool exclusive_;
    std::string refusal_;
};

// Positional arguments and reported errors: selects the do-nothing operation without
// marking a mode as chosen, and records the first reported error for the caller.
class CDefaultArgument : public CModeOption {
  public:
    CDefaultArgument(WorkFlowFunction do_nothing, WorkFlowFunction& selected, bool& mode_chosen)
        : CModeOption(std::move(do_nothing), selected, mode_chosen, false) {}
    [[nodiscard]] bool Handle(std::string name, std::string value) override;
};

// A word that is neither an option nor an option's value. Left alone it would turn the run
// into one that does nothing and says nothing ("/installsome ARTS" with the "/c" forgotten),
// so Validate refuses the first such word, naming it and the form that was most likely meant.
class CStrayArgument : public CDefaultArgument {
  public:
    using CDefaultArgument::CDefaultArgument;
    [[nodiscard]] bool Handle(std::string name, std::string value) override;
};

struct CmdLineError {
    std::string id;
    std::string detail;
};

class CCmdLineParser {
  public:
    void SetPositionalHandler(ICmdLineHandler* handler) { positional_ = handler; }
    void SetErrorHandler(ICmdLineHandler* handler) { error_handler_ = handler; }
    void AddValueOption(std::string name, ICmdLineHandler* handler);
    void AddSwitch(std::string name, ICmdLineHandler* handler);

    // Parses argv from its second element on (the first is the program path).
    [[nodiscard]] bool Parse(int argc, const char* const* argv);
    [[nodiscard]] bool Parse(const std::vector<std::string>& arguments);

    // The first error reported during the last parse, if any.
    const std::optional<CmdLineError>& FirstError() const { return first_error_; }

  private:
    void Report(std::string_view id, const std::string& detail);
    [[nodiscard]] bool NamesRegisteredOption(std::string_view argument) const;

    ICmdLineHandler* positional_ = nullptr;
    ICmdLineHandler* error_handler_ = nullptr;
    std::map<std::string, ICmdLineHandler*> value_options_;
    std::map<std::string, ICmdLineHandler*> switches_;
    std::optional<CmdLineError> first_error_;
};

}  // namespace curatrix
