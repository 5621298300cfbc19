#pragma once

#include <QString>

namespace orvane::transport {

// "scheme://host:port" of a signalling endpoint for log lines; the query
// (which carries the ticket) never appears in it. "<invalid-endpoint>" when
// the URL cannot be parsed or has no host; the port reads "-" when absent.
QString endpoint_label(const QString& endpoint);

// Fully decoded path of the endpoint URL.
QString endpoint_path(const QString& endpoint);

// The endpoint with every "input_method" query item replaced by one
// "input_method=local" at the end; other items keep their order and bytes.
QString with_local_input_method(const QString& endpoint);

}  // namespace orvane::transport
