// The installer's own settings: where the maker's services live, which extra certificate authority
// to trust, and the timings and limits that tests shorten. Built-in defaults (placeholder
// production hosts, the product's timings) are overridden key by key by the JSON file that the
// environment variable ZENVORA_SETTINGS names:
//
//   {"services": {"client_update": {"production": "https://...", "test": "https://..."}, ...},
//    "ca_file": "/host/path/ca.pem", "signing_root_file": "/host/path/root.pem",
//    "timings": {"retry_pause_ms": 2000, "low_speed_limit_bytes": 1, "low_speed_time_s": 60,
//                "fallback_connect_timeout_ms": 60000, "fallback_send_timeout_ms": 30000,
//                "fallback_receive_timeout_ms": 30000, "download_retry_pause_ms": 2000,
//                "file_landed_poll_ms": 1000, "stall_nudge_pause_ms": 1000,
//                "progress_interval_ms": 500, "request_timeout_ms": 15000,
//                "list_request_deadline_ms": 120000},
//    "limits": {"max_answer_bytes": 268435456, "max_download_bytes": 4294967295},
//    "feedback_group": {"number": "...", "link": "https://..."}, "forum_product_id": "1024",
//    "pages": {"terms": "https://...", "privacy": "https://..."},
//    "analytics": {"host": "127.0.0.1", "port": 8081, "public_key_file": "/host/path/key.pem",
//                  "default_transport_key": "16 characters"}}
//
// A service's value is a base URL (scheme, host and optional port) to which the request path is
// appended. Certificate and host verification stay on whatever the file says.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tool {

// The production and test bases of one service; a service without a test base uses production.
struct ServiceHosts {
  std::string production;
  std::string test;
};

struct Settings {
  ServiceHosts client_update{"https://client-update.zenvora.example",
                             "https://client-update-test.zenvora.example"};
  ServiceHosts downloader_policy{"https://policy.zenvora.example",
                                 "https://policy-test.zenvora.example"};
  ServiceHosts app_detail{"https://app-detail.zenvora.example", ""};
  ServiceHosts log_upload{"https://log-upload.zenvora.example",
                          "https://log-upload-test.zenvora.example"};
  ServiceHosts feedback{"https://feedback.zenvora.example",
                        "https://feedback-test.zenvora.example"};
  ServiceHosts forum{"https://forum.zenvora.example", ""};

  // Host path of a PEM file of extra trusted authorities, added to the system's; empty for none.
  std::string ca_file;
  // Host path of a PEM file of the root certificates that a newer installer's signer must chain
  // to (the system's trust store is not used); empty: no downloaded installer is ever accepted.
  std::string signing_root_file;

  // The pause between failed attempts of the retrying requests.
  std::chrono::milliseconds retry_pause{2000};
  // A transfer slower than this many bytes per second for low_speed_time is abandoned, so that a
  // server that accepts and then never answers cannot hold the installer forever.
  uint32_t low_speed_limit_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  // Time-outs of the fallback transport.
  std::chrono::milliseconds fallback_connect_timeout{60000};
  std::chrono::milliseconds fallback_send_timeout{30000};
  std::chrono::milliseconds fallback_receive_timeout{30000};
  // The install job's component download: the pause between engine attempts, the poll of a file
  // that is to appear, the pause of a stalled engine before it is resumed, the least time between
  // two progress reports.
  std::chrono::milliseconds download_retry_pause{2000};
  std::chrono::milliseconds file_landed_poll{1000};
  std::chrono::milliseconds stall_nudge_pause{1000};
  std::chrono::milliseconds progress_interval{500};
  // The whole of one request to the small JSON services (and of the download engine's
  // file-information request): a server that accepts and trickles or never answers cannot hold a
  // silent install for the low-speed time of every attempt. Large transfers keep the low-speed
  // rule.
  std::chrono::milliseconds request_timeout{15000};
  // The component-list request's attempts stop after this time, and the fallback runs.
  std::chrono::milliseconds list_request_deadline{120000};
  // The main window's watch of the store after an app-priority install: the first look comes after
  // two of these, then one look per pause until the store has gone.
  std::chrono::milliseconds store_watch_pause{5000};

  // Largest answer body kept in memory by the POST helpers, and largest body the fallback download
  // holds in memory before writing it; larger answers fail instead of exhausting memory.
  uint64_t max_answer_bytes = 256ull << 20;
  uint64_t max_download_bytes = 0xFFFFFFFFull;
  // The feedback group that the windows and boxes offer until its configuration is fetched.
  std::string feedback_group_number = "768301524";
  std::string feedback_group_link = "https://feedback.zenvora.example/group/join";
  // The analytics collection service (TCP), the host path of its RSA public key in PEM (empty:
  // the built-in key) and the transport key used when no random one can be made (empty: the
  // built-in one).
  std::string analytics_host = "collect.zenvora.example";
  uint16_t analytics_port = 8081;
  std::string analytics_public_key_file;
  std::string analytics_default_transport_key;
  // The product's number on the support forum site (the forum page's "/product/<id>").
  std::string forum_product_id = "1024";
  // The maker's terms and privacy pages that the agreement row opens.
  std::string terms_page = "https://www.zenvora.example/terms";
  std::string privacy_page = "https://www.zenvora.example/privacy";
};

// The settings in force: the built-in defaults overridden by the ZENVORA_SETTINGS file, read once.
Settings CurrentSettings();
// Replaces the settings in force (tests, tools).
void UseSettings(const Settings& settings);

// Applies the keys of a settings JSON text over `settings`. Keys of the wrong type are skipped;
// false when the text is not a JSON object.
bool ApplySettingsJson(std::string_view json_text, Settings& settings);
// The defaults overridden by the file at `host_path`; the defaults alone when it cannot be read.
Settings LoadSettingsFile(std::string_view host_path);

// Base URL of the service for this run: the test base when `test` is asked for and one is set.
std::string ServiceBase(const ServiceHosts& hosts, bool test);

}  // namespace tool
