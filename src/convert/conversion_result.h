// What every step of a conversion returns: success, the one failure, or the user's no.
#pragma once

namespace tarnwick {

// The one way a conversion fails. It carries no detail: every cause is reported with the
// same message.
struct ConversionFailure {};

// The user, asked before an existing output is replaced, said no: the run ends without a
// conversion, and without the failure message.
struct ConversionDeclined {};

class [[nodiscard]] ConversionResult {
  public:
    constexpr ConversionResult() = default; // succeeded
    constexpr ConversionResult(ConversionFailure) : outcome_(Outcome::Failed) {}
    constexpr ConversionResult(ConversionDeclined) : outcome_(Outcome::Declined) {}
    constexpr bool succeeded() const { return outcome_ == Outcome::Succeeded; }
    constexpr bool declined() const { return outcome_ == Outcome::Declined; }

  private:
    enum class Outcome { Succeeded, Failed, Declined };
    Outcome outcome_ = Outcome::Succeeded;
};

inline constexpr ConversionResult ConversionSucceeded{};

} // namespace tarnwick
