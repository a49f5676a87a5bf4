// zenvora-services: the local stand-in of the maker's services.
//   zenvora-services serve --state DIR [--https-port N] [--http-port N] [--port-file FILE]
//                          [--max-seconds N] [--collect-port N]
//   zenvora-services pack FOLDER OUT.7z [--compression lzma2] [--level 5]
//   zenvora-services make-product --state DIR [--size-mb 3] [--fixtures DIR]
//   zenvora-services offer-update --state DIR --installer FILE [--name NAME]
//   zenvora-services add-app --state DIR --pkg NAME --app-name TEXT [--developer TEXT]
// Each verb has a struct of its options, a function that declares them and one that runs the verb
// and gives the exit code.
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error_print.h"
#include "packer.h"
#include "product_maker.h"
#include "server.h"
#include "update_offer.h"

#ifndef ZENVORA_FIXTURE_DIR
// Keeps the file compiling when the build sets no default folder for the fixtures; --fixtures
// overrides either value.
#define ZENVORA_FIXTURE_DIR ""
#endif

namespace {

// The options are bound by reference: parsing writes straight into `serve`, which must therefore
// outlive the parse. The returned command tells main afterwards whether this verb was chosen. The
// other Declare functions work the same way.
CLI::App* DeclareServe(CLI::App& app, services::ServeOptions& serve) {
  CLI::App* command = app.add_subcommand("serve", "answer the services on 127.0.0.1");
  command->add_option("--state", serve.state_dir, "state folder")->required();
  command->add_option("--https-port", serve.https_port, "0 picks a free port");
  command->add_option("--http-port", serve.http_port, "0 picks a free port");
  command->add_option("--port-file", serve.port_file, "JSON with the ports, once ready");
  command->add_option("--max-seconds", serve.max_seconds, "stop after this long");
  command->add_option("--collect-port", serve.collect_port,
                      "analytics collector's TCP port; 0 picks a free port");
  return command;
}

// The initial values here are the defaults, since parsing leaves a member alone when its option is
// not given.
struct PackOptions {
  std::string folder, archive, compression = "lzma2";
  int level = 5;
};

// Neither the compression name nor the level is checked at this point: PackFolder passes the name
// to libarchive, which may refuse it, and clamps the level to 0 to 9.
CLI::App* DeclarePack(CLI::App& app, PackOptions& pack) {
  CLI::App* command = app.add_subcommand("pack", "make a 7z archive of a folder");
  command->add_option("folder", pack.folder)->required();
  command->add_option("archive", pack.archive)->required();
  command->add_option("--compression", pack.compression,
                      "copy, deflate, bzip2, lzma1, lzma2, ppmd");
  command->add_option("--level", pack.level, "0 to 9");
  return command;
}

// Prints the archive's path, size and MD5 as JSON.
int RunPack(const PackOptions& pack) {
  std::string error;
  auto packed =
      services::PackFolder(pack.folder, pack.archive, pack.compression, pack.level, &error);
  // On failure nothing goes to standard output, so a caller that reads the JSON gets either a
  // complete object or none.
  if (!packed) return services::Failure(error);
  nlohmann::json result = {{"path", pack.archive}, {"size", packed->size}, {"md5", packed->md5}};
  std::cout << result.dump() << "\n";
  return 0;
}

// The size is kept apart from the product options because the command line takes megabytes, with
// fractions, and MakeProduct takes bytes.
struct MakeProductOptions {
  services::ProductOptions product;
  double size_mb = 3;
};

CLI::App* DeclareMakeProduct(CLI::App& app, MakeProductOptions& make) {
  // Has to come before the parse, which would otherwise have its --fixtures value overwritten.
  make.product.fixtures_dir = ZENVORA_FIXTURE_DIR;
  CLI::App* command =
      app.add_subcommand("make-product", "pack the four fixture components, write services.json");
  command->add_option("--state", make.product.state_dir, "state folder")->required();
  command->add_option("--size-mb", make.size_mb, "payload per component");
  command->add_option("--fixtures", make.product.fixtures_dir, "folder of the fixture programs");
  return command;
}

// Prints the client update it wrote to services.json.
int RunMakeProduct(const MakeProductOptions& make) {
  services::ProductOptions product = make.product;
  // Megabytes of 1024 * 1024 bytes: the default 3 gives 3145728, and 0.5 gives 524288. A fraction
  // of a byte is cut off.
  product.payload_bytes = static_cast<uint64_t>(make.size_mb * 1024 * 1024);
  std::string error;
  auto client_update = services::MakeProduct(product, &error);
  if (!client_update) return services::Failure(error);
  std::cout << client_update->dump(2) << "\n";
  return 0;
}

struct OfferUpdateOptions {
  std::string state, installer, name = "ZenvoraInstaller_new.exe";
};

CLI::App* DeclareOfferUpdate(CLI::App& app, OfferUpdateOptions& offer) {
  CLI::App* command = app.add_subcommand(
      "offer-update", "host a newer installer and make the policy name it (need_update 1)");
  command->add_option("--state", offer.state, "state folder")->required();
  command->add_option("--installer", offer.installer, "the newer installer")->required();
  command->add_option("--name", offer.name, "its file name under files/");
  return command;
}

// Prints nothing on success; the exit code alone tells the outcome.
int RunOfferUpdate(const OfferUpdateOptions& offer) {
  std::string error;
  if (!services::OfferUpdate(offer.state, offer.installer, offer.name, &error)) {
    return services::Failure(error);
  }
  return 0;
}

// The developer is optional so that an option left out can be told from one given with an empty
// text.
struct AddAppOptions {
  std::string state, package, name;
  std::optional<std::string> developer;
};

CLI::App* DeclareAddApp(CLI::App& app, AddAppOptions& new_app) {
  CLI::App* command =
      app.add_subcommand("add-app", "answer an app's details, with a generated icon");
  command->add_option("--state", new_app.state, "state folder")->required();
  command->add_option("--pkg", new_app.package, "package name")->required();
  command->add_option("--app-name", new_app.name, "display name")->required();
  command->add_option("--developer", new_app.developer, "developer name (absent without)");
  return command;
}

// Passes the developer on as an optional, so AddAppDetail can see whether one was given. Like
// offer-update, it is silent on success.
int RunAddApp(const AddAppOptions& new_app) {
  std::string error;
  if (!services::AddAppDetail(new_app.state, new_app.package, new_app.name, new_app.developer,
                              &error)) {
    return services::Failure(error);
  }
  return 0;
}

}  // namespace

// Declares all verbs, parses once, then runs the chosen one, whose result is the exit code.
int main(int argc, char** argv) {
  // libarchive converts entry names through the locale: without UTF-8, non-ASCII names are lost.
  std::setlocale(LC_ALL, "C.UTF-8");
  CLI::App app{"Local stand-in of the maker's services"};
  // Exactly one verb must be given; the last line of main relies on this.
  app.require_subcommand(1);
  services::ServeOptions serve;
  CLI::App* serve_command = DeclareServe(app, serve);
  PackOptions pack;
  CLI::App* pack_command = DeclarePack(app, pack);
  MakeProductOptions make;
  DeclareMakeProduct(app, make);
  OfferUpdateOptions offer;
  CLI::App* offer_command = DeclareOfferUpdate(app, offer);
  AddAppOptions new_app;
  CLI::App* add_command = DeclareAddApp(app, new_app);

  // The macro returns from main on a parse error or a help request, with CLI11's exit code, so
  // below it the required options have been given.
  CLI11_PARSE(app, argc, argv);

  // A command converts to true if it was named on the command line.
  if (*serve_command) return services::Serve(serve);
  if (*offer_command) return RunOfferUpdate(offer);
  if (*add_command) return RunAddApp(new_app);
  if (*pack_command) return RunPack(pack);
  // Only make-product is left, since one verb is required and the other four were tested above. A
  // new verb needs its own test before this line, or it would end up here.
  return RunMakeProduct(make);
}
