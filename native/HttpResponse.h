#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velloran {

// Status, headers and (unless streamed or HEAD) body of the final response of one exchange.
struct HttpResponse {
    int32_t StatusCode = 0;
    // Headers of the final response (after redirects), in arrival order, names as sent.
    std::vector<std::pair<std::string, std::string>> Headers;
    // Raw body bytes; empty for HEAD and for streamed requests.
    std::string Body;
    // URL of the final response, after redirects.
    std::string EffectiveUrl;

    bool IsSuccessStatusCode() const { return StatusCode >= 200 && StatusCode <= 299; }
    // Throws HttpRequestException (kind Status) for a status outside 200-299.
    void EnsureSuccessStatusCode() const;

    // First header of that name, compared case-insensitively.
    std::optional<std::string> Header(std::string_view name) const;
    // Content-Length when present and well-formed.
    std::optional<int64_t> ContentLength() const;
    // charset parameter of Content-Type, lower-case; empty when none.
    std::string Charset() const;
    // Body decoded by Charset() (UTF-8 when none or unknown) as UTF-8; ill-formed bytes
    // become U+FFFD.
    std::string BodyText() const;
};

}  // namespace Velloran
