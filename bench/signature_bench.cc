// Installer signature benchmark: checking a signed installer of --mib MiB (default 50) next to
// hashing the same bytes with SHA-256, the floor of any check over them, in one run.
//
//   signature_bench [--mib 50] [--runs 15]
//
//   floor, memory   SHA-256 of the image in memory
//   verify, memory  VerifyInstallerBytes: signature, chain, signer, over the file in memory
//   floor, file     SHA-256 of the image read from the file in 1 MiB pieces through one handle
//   verify, file    VerifyInstallerFile, what self-update runs on a download: the same reading
//                   into the check
// The four run in turn each round; each line is the median of the rounds (the file stays in the
// page cache: the download has just written it), with its ratio to the floor of the same kind.
//
// The machine root is a fresh temporary folder unless ZENVORA_MACHINE_ROOT is set.
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "self_update/installer_signature.h"
#include "signer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the measurements in turn, `runs` rounds, so that a busy machine slows each alike; the
// median time of each, in milliseconds.
std::vector<double> MedianMs(int runs, const std::vector<std::function<void()>>& works) {
  std::vector<std::vector<double>> times(works.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t w = 0; w < works.size(); ++w) {
      auto start = Clock::now();
      works[w]();
      times[w].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

[[noreturn]] void Fail(const std::string& what) {
  fmt::print(stderr, "signature_bench: {}\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Installer signature check against SHA-256 of the same bytes"};
  int mib = 50, runs = 15;
  app.add_option("--mib", mib, "image size in MiB");
  app.add_option("--runs", runs, "runs per measurement (the median is shown)");
  CLI11_PARSE(app, argc, argv);

  char temp[] = "/tmp/zenvora-signature-bench-XXXXXX";
  if (mkdtemp(temp) == nullptr) Fail("cannot make a temporary folder");
  std::string dir = temp;
  if (std::getenv("ZENVORA_MACHINE_ROOT") == nullptr) {
    setenv("ZENVORA_MACHINE_ROOT", (dir + "/machine").c_str(), 1);
  }

  std::string error;
  auto root = sign::MakeCertificate("Bench Root", "Lumacor", nullptr, true, "", 30, &error);
  auto signer = root ? sign::MakeCertificate("Lumacor Installer Signing", "Lumacor", &*root, false,
                                             "codeSigning", 30, &error)
                     : std::nullopt;
  if (!signer) Fail(error);
  std::string image(static_cast<size_t>(mib) << 20, '\0');
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= image.size(); i += 8) {
    uint64_t value = random();
    std::copy_n(reinterpret_cast<const char*>(&value), 8, image.data() + i);
  }
  auto file = sign::SignInstaller(image, signer->cert_pem, signer->key_pem, "", &error);
  if (!file) Fail(error);
  auto layout = tool::FindSignature(*file);
  auto expected = layout ? tool::SignatureSigner(layout->signature_der) : std::nullopt;
  if (!expected) Fail("the signed file carries no signer");
  std::string host_path = dir + "/installer.exe";
  std::ofstream(host_path, std::ios::binary) << *file;
  std::string path = platform::ToWindowsPath(host_path);

  const std::string& roots = root->cert_pem;
  std::string_view signed_image = std::string_view(*file).substr(0, layout->image_size);
  auto check = [&](tool::SignatureCheck result) {
    if (result != tool::SignatureCheck::kOk) Fail(std::string(tool::SignatureCheckName(result)));
  };
  auto floor_memory = [&] { Sha256(signed_image); };
  auto verify_memory = [&] { check(tool::VerifyInstallerBytes(*file, roots, expected->der)); };
  auto floor_file = [&] {
    platform::File in = platform::File::Open(path, platform::File::Access::kRead,
                                             platform::File::Disposition::kOpenExisting);
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    std::string buffer(1 << 20, '\0');
    for (uint64_t done = 0; done < layout->image_size;) {
      size_t want = std::min<uint64_t>(buffer.size(), layout->image_size - done);
      auto n = in.ReadAt(done, buffer.data(), want);
      if (!n || *n == 0) Fail("cannot read " + path);
      EVP_DigestUpdate(digest, buffer.data(), *n);
      done += *n;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    EVP_DigestFinal_ex(digest, out, nullptr);
    EVP_MD_CTX_free(digest);
  };
  auto verify_file = [&] { check(tool::VerifyInstallerFile(path, roots, expected->der)); };
  std::vector<double> ms = MedianMs(runs, {floor_memory, verify_memory, floor_file, verify_file});

  fmt::print("image {} MiB, signature {} bytes, median of {} runs\n", mib,
             layout->signature_der.size(), runs);
  fmt::print("floor, memory   {:8.1f} ms  ({:.0f} MiB/s)\n", ms[0], mib / ms[0] * 1000);
  fmt::print("verify, memory  {:8.1f} ms  {:.2f}x floor\n", ms[1], ms[1] / ms[0]);
  fmt::print("floor, file     {:8.1f} ms\n", ms[2]);
  fmt::print("verify, file    {:8.1f} ms  {:.2f}x floor\n", ms[3], ms[3] / ms[2]);
  std::filesystem::remove_all(dir);
  return 0;
}
