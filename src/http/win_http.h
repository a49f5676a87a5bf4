// The fallback transport's two helpers, used after a libcurl request failed.
#pragma once

#include <string_view>

#include "http/http_response.h"
#include "http/win_http_client.h"

namespace tool {

// GET of `url`; the whole body is received into memory, then written into `target_path` (a Windows
// path) in one piece. No file is written when no body arrived. A target that cannot be written
// leaves its Windows error in error_code.
// CurlDownload, and when that failed (`HttpResponse::Failed`), WinHttpDownload without progress:
// the answer of the last attempt.
HttpResponse DownloadWithFallback(std::string_view url, std::string_view target_path);

HttpResponse WinHttpDownload(std::string_view url, std::string_view target_path,
                             ProgressCallback progress);
// POST of `body` with "Content-Length", "Content-Type" (`content_type`, possibly empty) and
// "Vad-Access-Businessid: pc_crv"; the answer body decoded by its charset into UTF-8.
HttpResponse WinHttpPost(std::string_view url, std::string_view body,
                         std::string_view content_type);

}  // namespace tool
