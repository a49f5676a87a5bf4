// zenvora-services: the local stand-in of the maker's services.
//   zenvora-services serve --state DIR [--https-port N] [--http-port N] [--port-file FILE]
//                          [--max-seconds N]
//   zenvora-services pack FOLDER OUT.7z [--compression lzma2] [--level 5]
//   zenvora-services make-product --state DIR [--size-mb 3] [--fixtures DIR]
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "packer.h"
#include "product_maker.h"
#include "server.h"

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

  CLI11_PARSE(app, argc, argv);

  std::string error;
  if (*serve_command) return services::Serve(serve);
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
