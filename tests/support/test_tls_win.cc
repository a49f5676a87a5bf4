// On Windows the identities are made when the program starts, before any test's scope: under Wine,
// OpenSSL's first gathering of entropy fails while a test scope redirects the registry roots.
// Elsewhere they are made by the first test that asks, so other test processes skip the keys.
#include "support/test_tls.h"

namespace testing_support {
namespace {

[[maybe_unused]] const TestTls& made_at_start = TestTls::Get();

}  // namespace
}  // namespace testing_support
