// What every step of a conversion returns: success, or the one failure.
#pragma once

namespace tarnwick {

// The one way a conversion fails. It carries no detail: every cause is reported with the
// same message.
struct ConversionFailure {};

class [[nodiscard]] ConversionResult {
  public:
    constexpr ConversionResult() = default; // succeeded
    constexpr ConversionResult(ConversionFailure) : failed_(true) {}
    constexpr bool succeeded() const { return !failed_; }

  private:
    bool failed_ = false;
};

inline constexpr ConversionResult ConversionSucceeded{};

} // namespace tarnwick
