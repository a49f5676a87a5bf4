// The cross-built libraries, each doing its job inside a Windows program: a proof that the static
// archives of scripts/build-win-libs link together and work under Windows' (or Wine's) runtime.
//
// The HTTPS cases need the loopback servers of https_server.py; scripts/test-win starts them and
// passes ZENVORA_TEST_HTTPS ("<ca file> <good port> <wrong-name port>"). Without it they skip.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sqlite3.h>
#include <zlib.h>
#include <pugixml.hpp>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Puts SQLite, fmt, pugixml, zlib, libarchive, libcrypto and libcurl through small jobs, either a
// round trip or a comparison with a known result. The tests supply inputs and expectations, while
// ReadArchive, Sha256Hex, RsaVerify and Fetch wrap the longer call sequences. Tests that write
// files hold a TempFolder, which empties its folder on creation and removes it at the end of the
// scope. FixtureLines makes the text shared by the archive and hash tests, so its exact bytes
// matter to both.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // The test name keeps the folders of different tests apart, and the seed helps to separate
    // runs. current_test_info() is null outside a running test, so a TempFolder must be created
    // inside a test body.
    path =
        fs::temp_directory_path() /
        ("zenvora-win-libs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed run with the same seed may have left; a missing folder is no error.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code is needed because an exception leaving a destructor would
    // end the program, for instance when Windows still holds a file open.
    fs::remove_all(path, ignored);
  }
};

TEST(WinLibs, SqliteCppRoundTripsThroughAFile) {
  // Declared before the databases, so it is destroyed after them and the files are closed by the
  // time they are deleted.
  TempFolder folder;
  const std::string file = (folder.path / "round.db").string();
  {
    // The block ends the statement and the connection, so the read below comes from the file
    // through a new connection.
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // WAL mode brings in the shared-memory and log files, and with them more of SQLite's Windows
    // file layer than the default journal.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE kv (k TEXT PRIMARY KEY, v BLOB)");
    SQLite::Statement insert(db, "INSERT INTO kv VALUES (?, ?)");
    insert.bind(1, "name");
    // The UTF-8 bytes are written as escapes, so the compiler's source encoding cannot change
    // them.
    insert.bind(2, std::string("Zenvora \xe5\xae\x89\xe8\xa3\x85"));
    EXPECT_EQ(insert.exec(), 1);
  }
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT v FROM kv WHERE k = 'name'").getString(),
            "Zenvora \xe5\xae\x89\xe8\xa3\x85");
  // SQLITE_VERSION comes from the header and sqlite_version() from the linked library, so a mixed
  // pair of header and archive fails here.
  EXPECT_EQ(db.execAndGet("SELECT sqlite_version()").getString(), SQLITE_VERSION);
  // Besides the read-only rule, this shows that a C++ exception thrown in the wrapper can be
  // caught in the program.
  EXPECT_THROW(db.exec("INSERT INTO kv VALUES ('x', 'y')"), SQLite::Exception);
}

TEST(WinLibs, FmtFormatsAndRejectsABadRuntimeFormat) {
  // Width 6 pads "ab" with four spaces on the left, two decimals cut 3.14159 to 3.14, and # puts
  // 0x before ff.
  EXPECT_EQ(fmt::format("{:>6}|{:.2f}|{:#x}", "ab", 3.14159, 255), "    ab|3.14|0xff");
  // runtime() puts off the format check until the call. A plain literal with {:d} for a string
  // would be rejected at compile time and leave nothing to catch.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:d}"), "text"), fmt::format_error);
}

TEST(WinLibs, PugixmlParsesAndReportsErrors) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<layout><button id="ok" width="80">OK</button></layout>)"));
  // A failed search gives an empty node, whose attribute reads as 0, so a miss shows up as a
  // failed comparison and not as a crash.
  const auto button = doc.child("layout").find_child_by_attribute("button", "id", "ok");
  EXPECT_EQ(button.attribute("width").as_int(), 80);
  EXPECT_STREQ(button.text().get(), "OK");
  // </layout> arrives while <button> is still open, hence the mismatch status. Loading again
  // discards the old tree, so the button handle must not be used after this line.
  const auto bad = doc.load_string("<layout><button></layout>");
  EXPECT_EQ(bad.status, pugi::status_end_element_mismatch);
}

TEST(WinLibs, ZlibGzipRoundTrip) {
  const std::string text(5000, 'z');
  // compressBound() reckons with the zlib wrapper; the spare 32 bytes cover the larger gzip header
  // and trailer.
  std::vector<unsigned char> packed(compressBound(text.size()) + 32);
  z_stream out{};
  // 15 selects the 32 KiB window, and adding 16 asks for a gzip wrapper in place of the zlib one.
  ASSERT_EQ(deflateInit2(&out, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  out.avail_in = static_cast<uInt>(text.size());
  out.next_out = packed.data();
  out.avail_out = static_cast<uInt>(packed.size());
  // With the whole input given and enough room for the output, Z_FINISH completes in one call.
  // Z_OK would mean that output is still pending.
  ASSERT_EQ(deflate(&out, Z_FINISH), Z_STREAM_END);
  // Cut to the bytes really written, since the reader below takes its input length from the
  // vector's size.
  packed.resize(out.total_out);
  deflateEnd(&out);
  EXPECT_EQ(packed[0], 0x1f);  // gzip magic

  std::string back(text.size(), '\0');
  z_stream in{};
  // Adding 32 makes inflate detect a zlib or gzip header by itself.
  ASSERT_EQ(inflateInit2(&in, 15 + 32), Z_OK);
  in.next_in = packed.data();
  in.avail_in = static_cast<uInt>(packed.size());
  in.next_out = reinterpret_cast<Bytef*>(back.data());
  in.avail_out = static_cast<uInt>(back.size());
  // Z_STREAM_END is returned after the gzip trailer has been checked, so it vouches for the
  // checksum and length as well.
  EXPECT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
  inflateEnd(&in);
  EXPECT_EQ(back, text);
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Every regular entry's name and contents.
std::map<std::string, std::string> ReadArchive(const fs::path& file) {
  // The deleter frees the reader on the early return too.
  ArchiveReader reader(archive_read_new(), archive_read_free);
  // Both formats are enabled, and libarchive picks one by the file's contents, so the same
  // function reads the .zip and .7z files.
  archive_read_support_format_7zip(reader.get());
  archive_read_support_format_zip(reader.get());
  archive_read_support_filter_all(reader.get());
  std::map<std::string, std::string> entries;
  // The wide call takes Windows paths that the narrow code page cannot express. A failed open is
  // recorded with ADD_FAILURE because ASSERT macros cannot be used in a function that returns a
  // value.
  if (archive_read_open_filename_w(reader.get(), file.wstring().c_str(), 16384) != ARCHIVE_OK) {
    ADD_FAILURE() << archive_error_string(reader.get());
    return entries;
  }
  archive_entry* entry = nullptr;
  // Any status but ARCHIVE_OK ends the loop, the end of the archive and an error alike; a
  // shortened map then fails the caller's comparison.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string data(static_cast<size_t>(archive_entry_size(entry)), '\0');
    // The buffer has the size given in the entry's header, so a smaller count means truncated data
    // and a negative one an error.
    EXPECT_EQ(archive_read_data(reader.get(), data.data(), data.size()),
              static_cast<la_ssize_t>(data.size()));
    entries[archive_entry_pathname(entry)] = data;
  }
  return entries;
}

// Gives 400 lines of 30 bytes, 12000 in all. The text must equal docs/lines.txt in the stored
// archive and the input of the known digest, so changing one character breaks both tests.
std::string FixtureLines() {
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += fmt::format("line {:04d} of the LZMA fixture\n", i);
  return lines;
}

TEST(WinLibs, LibarchiveReadsA7zMadeBy7Zip) {
  // Made by 7-Zip: 7zz a -t7z -m0=LZMA lzma.7z readme.txt docs/lines.txt
  const auto entries = ReadArchive(fs::path(ZENVORA_WIN_LIBS_TESTDATA) / "lzma.7z");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("readme.txt"), "Zenvora fixture\n");
  EXPECT_EQ(entries.at("docs/lines.txt"), FixtureLines());
}

// Writes the entries with the given format and compression, then reads them back.
TEST(WinLibs, LibarchiveWritesAndReadsZipAnd7z) {
  TempFolder folder;
  struct Case {
    const char* file;
    int (*format)(archive*);
    const char* compression;
  };
  const Case cases[] = {
      {"deflate.zip", archive_write_set_format_zip, "deflate"},
      {"lzma1.7z", archive_write_set_format_7zip, "lzma1"},
      {"lzma2.7z", archive_write_set_format_7zip, "lzma2"},
  };
  // A map of the same type as ReadArchive returns, so one comparison checks names, contents and
  // the number of entries.
  const std::map<std::string, std::string> written = {{"a.txt", "alpha"},
                                                      {"sub/b.txt", FixtureLines()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = folder.path / c.file;
    {
      std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                     archive_write_free);
      // The order matters: the format comes first, since the compression option belongs to it, and
      // both must be set before the file is opened.
      ASSERT_EQ(c.format(writer.get()), ARCHIVE_OK);
      ASSERT_EQ(
          archive_write_set_format_option(writer.get(), nullptr, "compression", c.compression),
          ARCHIVE_OK)
          << archive_error_string(writer.get());
      ASSERT_EQ(archive_write_open_filename_w(writer.get(), file.wstring().c_str()), ARCHIVE_OK);
      for (const auto& [name, data] : written) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size has to be in the entry before its header is written, and the data that follows
        // must match it.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(writer.get(), data.data(), data.size()),
                  static_cast<la_ssize_t>(data.size()));
      }
      // Closing writes the archive's directory, so it must succeed before the file is measured and
      // read. Leaving it to the deleter would lose the result code.
      ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
    }
    // The input is 12005 bytes, so an archive that merely stored the entries could not stay below
    // 4000.
    EXPECT_LT(fs::file_size(file), 4000u) << "the repeated lines are compressed";
    EXPECT_EQ(ReadArchive(file), written);
  }
}

// The buffer fits the longest digest OpenSSL has; the call sets size to 32 for SHA-256, which
// makes 64 hex digits.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

TEST(WinLibs, LibcryptoHashesKnownValues) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 12000 bytes run through many 64-byte blocks, where "abc" needs a single one.
  EXPECT_EQ(Sha256Hex(FixtureLines()),
            "312a9a1ad81cd5de96dc06d875649476da6e94fc8133f6ee6e25a1287edafabf");
}

// Made with: openssl dgst -sha256 -sign key.pem over the message below.
constexpr char kPublicKey[] = R"(-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDjKotKgHIfZuul6IrVVmkz1AKz
da7/h1jxigxUekt+t4F9gjQG4zf9avVx+s6un3QUFHMohw5fPR1dV5vGTSaZ4PsD
3/J3lgZO76cnpaftD4vYQ+8rmmIRjdhx6IM+pRiijrRg6pICEiJrBet/VGH1DPtJ
z2P5rcF6A+3r/LxbpQIDAQAB
-----END PUBLIC KEY-----
)";
constexpr char kSignatureHex[] =
    "7e7a1ba8cd7587d2849c5cc2acee6b212123a522c804742b9b9a26e58f5844afc22f321da01f03f5b66dd3a95a67e8"
    "17aa66913c36564bb2ed8751aa51e4ff4013d25fc8979e67715acf8c65bffe23fa8aa8b6448e90e3dc4e712a774d63"
    "73d5143f2283e5995ae3176ac50237f2081bee65a8ca6d5729459f3a26c9fff7afb0";

// Returns false for an unreadable key as well as for a wrong signature, so the rejecting checks
// mean something only together with one that passes.
bool RsaVerify(const std::string& message, std::vector<unsigned char> signature) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(kPublicKey, -1), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Init must succeed before the verification, which && ensures. Both results are compared with 1
  // because OpenSSL reports failure as 0 or as a negative number.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

TEST(WinLibs, LibcryptoVerifiesAKnownRsaSignature) {
  std::vector<unsigned char> signature;
  // Two digits make one byte, so "7e" becomes 126. sizeof counts the closing NUL, and i + 1 keeps
  // the loop from taking it as a digit.
  for (size_t i = 0; i + 1 < sizeof kSignatureHex; i += 2)
    signature.push_back(
        static_cast<unsigned char>(std::stoi(std::string(kSignatureHex + i, 2), nullptr, 16)));
  EXPECT_TRUE(RsaVerify("Zenvora signed message", signature));
  EXPECT_FALSE(RsaVerify("Zenvora signed message!", signature));
  // One flipped bit must be enough for rejection, even with the right message.
  signature[10] ^= 1;
  EXPECT_FALSE(RsaVerify("Zenvora signed message", signature));
}

struct HttpsResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

// libcurl may deliver a body in several pieces, so each is appended. Returning a number other than
// size * count would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

HttpsResult Fetch(const std::string& url, const std::string& ca_file) {
  HttpsResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  // Bounds the whole transfer to 20 seconds. The option is read as a long through a variable
  // argument list, hence the L.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  // The asterisk turns proxies off for every host, including those set in the environment, so the
  // request goes straight to the loopback server.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  // Without a CA file: no trust at all, so nothing from the host's stores can make it pass.
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.empty() ? nullptr : ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
  result.code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  result.error = error;
  return result;
}

TEST(WinLibs, LibcurlHttpsTrustsOnlyThePrivateAuthorityForTheRightName) {
  const char* setting = std::getenv("ZENVORA_TEST_HTTPS");
  // The skip macro returns from the test, so the stream below is not built from a null pointer.
  if (setting == nullptr)
    GTEST_SKIP() << "ZENVORA_TEST_HTTPS is not set (scripts/test-win sets it)";
  std::istringstream fields(setting);
  std::string ca_file;
  int good_port = 0, wrong_name_port = 0;
  ASSERT_TRUE(fields >> ca_file >> good_port >> wrong_name_port) << setting;
  // Done before the first easy handle is made; the matching cleanup comes after Fetch has released
  // the last one.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);

  const std::string good = fmt::format("https://127.0.0.1:{}/", good_port);
  const auto trusted = Fetch(good, ca_file);
  EXPECT_EQ(trusted.code, CURLE_OK) << trusted.error;
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "zenvora-loopback");

  // Same server and address as before, with just the authority left out, so the failure must come
  // from trust.
  const auto untrusted = Fetch(good, "");
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << untrusted.error;
  // The handshake fails before a request is sent, so no byte of a body may arrive.
  EXPECT_TRUE(untrusted.body.empty());

  // Here the authority is the accepted one and the server differs, which leaves the name in its
  // certificate as the reason for the refusal.
  const auto wrong_name = Fetch(fmt::format("https://127.0.0.1:{}/", wrong_name_port), ca_file);
  EXPECT_EQ(wrong_name.code, CURLE_PEER_FAILED_VERIFICATION) << wrong_name.error;
  // Both refusals share one error code. The address in the message tells a name mismatch from an
  // unknown authority.
  EXPECT_NE(wrong_name.error.find("127.0.0.1"), std::string::npos) << wrong_name.error;
  EXPECT_TRUE(wrong_name.body.empty());
  curl_global_cleanup();
}

}  // namespace
