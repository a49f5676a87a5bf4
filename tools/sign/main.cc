// zenvora-sign: signs installer files and checks them as the installer does. Works on host files:
// it runs on the maker's build machine, not inside an emulated Windows machine.
//   zenvora-sign sign --cert PEM --key PEM [--chain PEM] INSTALLER OUTPUT
//   zenvora-sign verify --root PEM [--signer-of INSTALLER] INSTALLER   exit 1 when refused
//   zenvora-sign show INSTALLER                                         exit 1 when unsigned
//   zenvora-sign make-test-pki DIR [--subject CN] [--organization O]   throw-away root + signer
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "self_update/installer_signature.h"
#include "signer.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. An empty file gives an empty string, which differs from the
// nullopt of a file that cannot be opened or read.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Written beside and renamed, so a failed run never leaves half a file; `perms` as given.
bool WriteFile(const std::string& path, const std::string& data, fs::perms perms) {
  // The temporary file sits in the same directory as the target, so the rename stays within one
  // file system and can replace the target in one step.
  std::string temp = path + ".signing";
  {
    // The inner scope closes the stream before the permissions are changed and the file is
    // renamed.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  // The mode is set before the rename, so `path` takes on its new content and its new mode
  // together.
  fs::permissions(temp, perms, fs::perm_options::replace, ec);
  if (!ec) fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

// Returns the exit code, so that a command can report the file and stop in one statement.
int CannotRead(const std::string& path) {
  std::cerr << "zenvora-sign: cannot read " << path << "\n";
  return 1;
}

// The input is held in memory before anything is written, so `output` may name the same file as
// `input`.
int Sign(const std::string& cert_file, const std::string& key_file, const std::string& chain_file,
         const std::string& input, const std::string& output) {
  auto file = ReadFile(input);
  auto cert = ReadFile(cert_file);
  auto key = ReadFile(key_file);
  // No chain option means an empty chain, not an error. Only a chain file that was named but
  // cannot be read leaves nullopt here and ends the command below.
  std::optional<std::string> chain = chain_file.empty() ? std::string() : ReadFile(chain_file);
  if (!file) return CannotRead(input);
  if (!cert) return CannotRead(cert_file);
  if (!key) return CannotRead(key_file);
  if (!chain) return CannotRead(chain_file);
  std::string error;
  auto signed_file = sign::SignInstaller(*file, *cert, *key, *chain, &error);
  if (!signed_file) {
    std::cerr << "zenvora-sign: " << error << "\n";
    return 1;
  }
  std::error_code ec;
  // The output takes over the input's permissions, so an executable installer stays executable
  // after signing.
  fs::perms perms = fs::status(input, ec).permissions();
  if (ec || !WriteFile(output, *signed_file, perms)) {
    std::cerr << "zenvora-sign: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}

// Exit code 0 means the check gave kOk. A refused installer and a file that cannot be read both
// give 1; the first is reported on stdout, the second on stderr.
int Verify(const std::string& root_file, const std::string& signer_of, const std::string& input) {
  auto file = ReadFile(input);
  auto roots = ReadFile(root_file);
  if (!file) return CannotRead(input);
  if (!roots) return CannotRead(root_file);
  // Stays empty when no reference installer was named, and the check then gets no expected signer.
  std::optional<tool::SignerName> expected;
  if (!signer_of.empty()) {
    auto reference = ReadFile(signer_of);
    if (!reference) return CannotRead(signer_of);
    auto layout = tool::FindSignature(*reference);
    if (layout) expected = tool::SignatureSigner(layout->signature_der);
    // A reference without a signature, or without a signer name that can be extracted, ends the
    // command here. Going on would silently drop the signer requirement the user asked for.
    if (!expected) {
      std::cerr << "zenvora-sign: " << signer_of << " carries no signer\n";
      return 1;
    }
  }
  // The view points into `expected`, which must therefore live until the call returns.
  tool::SignatureCheck check = tool::VerifyInstallerBytes(
      *file, *roots, expected ? std::optional<std::string_view>(expected->der) : std::nullopt);
  std::cout << input << ": " << tool::SignatureCheckName(check) << "\n";
  return check == tool::SignatureCheck::kOk ? 0 : 1;
}

// The description is built completely before it is printed, so on failure stdout stays empty and
// only stderr gets a message.
int Show(const std::string& input) {
  auto file = ReadFile(input);
  if (!file) return CannotRead(input);
  std::string error;
  auto description = sign::DescribeInstaller(*file, &error);
  if (!description) {
    std::cerr << "zenvora-sign: " << input << ": " << error << "\n";
    return 1;
  }
  std::cout << *description;
  return 0;
}

int MakeTestPki(const std::string& dir, const std::string& subject,
                const std::string& organization) {
  std::string error;
  // The null issuer makes the root self-signed. It is valid for 3650 days and the signer below for
  // 365, so the root outlasts the signer it issued.
  auto root = sign::MakeCertificate(organization + " Test Root", organization, nullptr, true, "",
                                    3650, &error);
  // If the root failed, the signer is not attempted and `error` keeps the root's message. That is
  // why the single test of `signer` covers both, and why `root` may be dereferenced after it.
  auto signer =
      root ? sign::MakeCertificate(subject, organization, &*root, false, "codeSigning", 365, &error)
           : std::nullopt;
  if (!signer) {
    std::cerr << "zenvora-sign: " << error << "\n";
    return 1;
  }
  std::error_code ec;
  // The result is not tested here: if the directory could not be made, opening the first file in
  // it fails and is reported below.
  fs::create_directories(dir, ec);
  const fs::perms kPublic = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read;
  // Certificates get mode 0644 and private keys 0600, so only the owner can read the keys.
  const fs::perms kSecret = fs::perms::owner_read | fs::perms::owner_write;
  // The chain stops at the first write that reports failure; files written before it stay in the
  // directory.
  bool ok = WriteFile(dir + "/root.pem", root->cert_pem, kPublic) &&
            WriteFile(dir + "/root.key.pem", root->key_pem, kSecret) &&
            WriteFile(dir + "/signer.pem", signer->cert_pem, kPublic) &&
            WriteFile(dir + "/signer.key.pem", signer->key_pem, kSecret);
  if (!ok) {
    std::cerr << "zenvora-sign: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Signs installer files and checks their signatures"};
  // Exactly one subcommand must be given, which lets the last line of main run make-test-pki
  // without testing for it.
  app.require_subcommand(1);

  // The subcommands share these variables, `input` even between three of them. That works because
  // one run parses only one subcommand.
  std::string cert, key, chain, root, signer_of, input, output, dir;
  // These defaults hold unless --subject or --organization overwrites them.
  std::string subject = "Lumacor Installer Signing", organization = "Lumacor";
  CLI::App* sign_command = app.add_subcommand("sign", "sign an installer");
  sign_command->add_option("--cert", cert, "signer certificate (PEM)")->required();
  sign_command->add_option("--key", key, "signer private key (PEM)")->required();
  sign_command->add_option("--chain", chain, "intermediate certificates to carry (PEM)");
  sign_command->add_option("installer", input)->required();
  sign_command->add_option("output", output)->required();

  CLI::App* verify_command = app.add_subcommand("verify", "check an installer's signature");
  verify_command->add_option("--root", root, "trusted root certificates (PEM)")->required();
  verify_command->add_option("--signer-of", signer_of, "require this installer's signer");
  verify_command->add_option("installer", input)->required();

  CLI::App* show_command = app.add_subcommand("show", "print the signer and what is signed");
  show_command->add_option("installer", input)->required();

  CLI::App* pki_command =
      app.add_subcommand("make-test-pki", "write a throw-away root and code signer");
  pki_command->add_option("dir", dir)->required();
  pki_command->add_option("--subject", subject, "the signer's common name");
  pki_command->add_option("--organization", organization, "the organization of both");

  // On a parse error or a help request this macro returns from main with CLI11's exit code, so the
  // lines below see only complete arguments.
  CLI11_PARSE(app, argc, argv);
  // A subcommand converts to true when it was the one parsed.
  if (*sign_command) return Sign(cert, key, chain, input, output);
  if (*verify_command) return Verify(root, signer_of, input);
  if (*show_command) return Show(input);
  return MakeTestPki(dir, subject, organization);
}
