// Errors that end a batch, and the checked division that raises them.
#pragma once

#include <stdexcept>
#include <string>

namespace plenvora {

// An unexpected failure during a batch (an unreadable frame, a failed write, a zero divisor).
// RunBatch catches it in one place, shows its reason and ends the batch.
class TBatchFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised at a checkpoint when the front end asked the batch to stop.
class TBatchCancelled : public std::runtime_error {
public:
    TBatchCancelled() : std::runtime_error("Stopped") {}
};

// IEEE division by zero does not fail, so zero divisors are checked here.
inline double Divide(double numerator, double divisor, const char* what)
{
    if (divisor == 0.0) {
        throw TBatchFailure(std::string("Division by zero: ") + what);
    }
    return numerator / divisor;
}

inline long double Divide(long double numerator, long double divisor, const char* what)
{
    if (divisor == 0.0L) {
        throw TBatchFailure(std::string("Division by zero: ") + what);
    }
    return numerator / divisor;
}

}  // namespace plenvora
