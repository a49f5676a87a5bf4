// zenvora-services: the local stand-in of the maker's services.
//   zenvora-services serve --state DIR [--https-port N] [--http-port N] [--port-file FILE]
//                          [--max-seconds N] [--collect-port N]
//   zenvora-services pack FOLDER OUT.7z [--compression lzma2] [--level 5]
//   zenvora-services make-product --state DIR [--size-mb 3] [--fixtures DIR]
//   zenvora-services offer-update --state DIR --installer FILE [--name NAME]
//   zenvora-services add-app --state DIR --pkg NAME --app-name TEXT [--developer TEXT]
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "packer.h"
#include "product_maker.h"
#include "server.h"
#include "update_offer.h"

#ifndef ZENVORA_FIXTURE_DIR
#define ZENVORA_FIXTURE_DIR ""
#endif

int main(int argc, char** argv) {
  // libarchive converts entry names through the locale: without UTF-8, non-ASCII names are lost.
  std::setlocale(LC_ALL, "C.UTF-8");
  CLI::App app{"Local stand-in of the maker's services"};
  app.require_subcommand(1);

  services::ServeOptions serve;
  CLI::App* serve_command = app.add_subcommand("serve", "answer the services on 127.0.0.1");
  serve_command->add_option("--state", serve.state_dir, "state folder")->required();
  serve_command->add_option("--https-port", serve.https_port, "0 picks a free port");
  serve_command->add_option("--http-port", serve.http_port, "0 picks a free port");
  serve_command->add_option("--port-file", serve.port_file, "JSON with the ports, once ready");
  serve_command->add_option("--max-seconds", serve.max_seconds, "stop after this long");
  serve_command->add_option("--collect-port", serve.collect_port,
                            "analytics collector's TCP port; 0 picks a free port");

  std::string folder, archive, compression = "lzma2";
  int level = 5;
  CLI::App* pack_command = app.add_subcommand("pack", "make a 7z archive of a folder");
  pack_command->add_option("folder", folder)->required();
  pack_command->add_option("archive", archive)->required();
  pack_command->add_option("--compression", compression,
                           "copy, deflate, bzip2, lzma1, lzma2, ppmd");
  pack_command->add_option("--level", level, "0 to 9");

  services::ProductOptions product;
  product.fixtures_dir = ZENVORA_FIXTURE_DIR;
  double size_mb = 3;
  CLI::App* product_command =
      app.add_subcommand("make-product", "pack the four fixture components, write services.json");
  product_command->add_option("--state", product.state_dir, "state folder")->required();
  product_command->add_option("--size-mb", size_mb, "payload per component");
  product_command->add_option("--fixtures", product.fixtures_dir, "folder of the fixture programs");

  std::string offer_state, offer_installer, offer_name = "ZenvoraInstaller_new.exe";
  CLI::App* offer_command = app.add_subcommand(
      "offer-update", "host a newer installer and make the policy name it (need_update 1)");
  offer_command->add_option("--state", offer_state, "state folder")->required();
  offer_command->add_option("--installer", offer_installer, "the newer installer")->required();
  offer_command->add_option("--name", offer_name, "its file name under files/");

  std::string app_state, app_package, app_name;
  std::optional<std::string> app_developer;
  CLI::App* app_command =
      app.add_subcommand("add-app", "answer an app's details, with a generated icon");
  app_command->add_option("--state", app_state, "state folder")->required();
  app_command->add_option("--pkg", app_package, "package name")->required();
  app_command->add_option("--app-name", app_name, "display name")->required();
  app_command->add_option("--developer", app_developer, "developer name (absent without)");

  CLI11_PARSE(app, argc, argv);

  std::string error;
  if (*serve_command) return services::Serve(serve);
  if (*offer_command || *app_command) {
    bool done =
        *offer_command
            ? services::OfferUpdate(offer_state, offer_installer, offer_name, &error)
            : services::AddAppDetail(app_state, app_package, app_name, app_developer, &error);
    if (!done) std::cerr << "zenvora-services: " << error << "\n";
    return done ? 0 : 1;
  }
  if (*pack_command) {
    auto packed = services::PackFolder(folder, archive, compression, level, &error);
    if (!packed) {
      std::cerr << "zenvora-services: " << error << "\n";
      return 1;
    }
    nlohmann::json result = {{"path", archive}, {"size", packed->size}, {"md5", packed->md5}};
    std::cout << result.dump() << "\n";
    return 0;
  }
  product.payload_bytes = static_cast<uint64_t>(size_mb * 1024 * 1024);
  auto client_update = services::MakeProduct(product, &error);
  if (!client_update) {
    std::cerr << "zenvora-services: " << error << "\n";
    return 1;
  }
  std::cout << client_update->dump(2) << "\n";
  return 0;
}
