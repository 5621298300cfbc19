// The realtime plan reader on any reply body: a plan that passes its own
// check, or no plan and a reason.
#include "transport/api/realtime_plan_parser.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [plan, error] = orvane::transport::parse_realtime_plan(orvane::fuzz::bytes(data, size));
    if (plan) {
        FUZZ_CHECK(plan->is_valid(), "a returned plan is valid");
        orvane::transport::media_node_endpoint(*plan);
        orvane::transport::endpoint_authority(*plan);
    } else {
        FUZZ_CHECK(!error.empty(), "no plan comes with a reason");
    }
    return 0;
}
