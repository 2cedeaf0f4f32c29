#pragma once
// The localized texts that the error mapping picks from. The text object of the current locale
// implements this; tests can give a small table of their own.
#include <QString>

namespace tv {

class ErrorTexts {
public:
    virtual ~ErrorTexts() = default;
    virtual QString requestTimedOut() const = 0;             // "Request timed out"
    virtual QString unableToConnectToServer() const = 0;     // "Unable to connect to server"
    virtual QString secureConnectionFailed() const = 0;      // "Secure connection failed"
    virtual QString serverReturnedEmptyResponse() const = 0; // "Server returned empty response"
    virtual QString invalidResponseFromServer() const = 0;   // "Invalid response from server"
    virtual QString networkProblem() const = 0;              // asks to check the internet connection
    virtual QString serverMayBeUnavailable() const = 0;      // "Server may be unavailable. Please try again later."
    virtual QString connectionFailure() const = 0;           // technical error matching nothing else
    virtual QString genericFailure() const = 0;              // neither business nor technical
    virtual QString promoWithBalance() const = 0;            // "Promo codes can't be combined with balance payments."
    virtual QString insufficientBalance() const = 0;         // "Insufficient balance"
    virtual QString invalidPromoCode() const = 0;            // "This promo code isn't valid or is no longer available."
};

} // namespace tv
