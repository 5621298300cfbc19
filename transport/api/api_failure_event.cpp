/*
 * Takes the facts of an API failure and does nothing.
 */
#include "transport/api/api_failure_report.h"

namespace orvane::transport {

void report_api_failure_event(const ApiFailureFacts&)
{
}

}  // namespace orvane::transport
