/*
 * Finds, downloads, verifies and installs new releases, and arranges how the program restarts into
 * them. Updater guards the replaceable options with a mutex and builds an UpdateClient from a copy
 * of them and the checked configuration, so a client is unaffected by later changes. The client's
 * check yields the record that download and install take; both verify the package's signature
 * against the configured key. After a restart, finish_install removes the old release, which until
 * then serves as the way back.
 */
#include "fw/plugins/updater.hpp"

#include <span>

#include "fw/app.hpp"
#include "fw/plugins/update_install.hpp"
#include "fw/plugins/update_manifest.hpp"
#include "fw/restart.hpp"
#include "os/http.hpp"
#include "os/log.hpp"
#include "os/minisign.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

namespace {

std::string mib(size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// Applies the shared limits to both kinds of exchange; the total time and the size cap differ, as
// a manifest is far smaller than a package.
corvane::os::HttpRequest request(const UpdaterOptions& options, std::string url,
                                 std::chrono::milliseconds total, size_t cap) {
  corvane::os::HttpRequest r;
  r.url = std::move(url);
  r.connect_timeout = options.limits.connect_timeout;
  r.total_timeout = total;
  r.low_speed = corvane::os::HttpRequest::LowSpeed{options.limits.low_speed_bytes_per_second,
                                                   options.limits.low_speed_over};
  r.max_body = cap;
  r.max_redirects = options.limits.max_redirects;
  r.allow_loopback_http = options.allow_loopback_http;
  return r;
}

// `what`: "the update manifest" or "the package".
Result<std::string> fetch(const corvane::os::HttpRequest& r, const std::string& what) {
  using Kind = corvane::os::HttpFailure::Kind;
  auto answer = corvane::os::http_send(r);
  if (!answer) {
    const auto& f = answer.error();
    // Comes before the switch so that an oversized body is reported with its limit, such as "1
    // MiB" for the default manifest cap, whatever kind the failure has.
    if (f.body_too_large) return err(what + " is larger than " + mib(r.max_body));
    switch (f.kind) {
      case Kind::invalid_request:
        return err("the address of " + what + " is not allowed: " + f.text);
      case Kind::no_answer:
        return err("couldn't reach the update server: " + f.text);
      case Kind::redirect:
        return err("the update server's redirect was refused: " + f.text);
      case Kind::body:
        return err(what + " didn't arrive: " + f.text);
    }
  }
  // An HTTP error status arrives as an answer, not as a failure, so it must be turned into an
  // error before its body is taken for content.
  if (answer->status != 200)
    return err("the update server answered " + corvane::os::http_status_line(answer->status) +
               " for " + what);
  return std::move(answer->body);
}

}  // namespace

Result<UpdaterConfig> read_updater_config(const nlohmann::ordered_json& config) {
  UpdaterConfig out;
  auto endpoints = config.find("endpoints");
  if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty())
    return err("the updater has no endpoint configured");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return err("the updater's endpoints are not addresses");
    out.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = config.find("pubkey");
  if (pubkey == config.end() || !pubkey->is_string())
    return err("the updater has no public key configured");
  out.pubkey = pubkey->get<std::string>();
  // Decodes and parses the key only to report an unusable one early; the configuration keeps the
  // base64 text, which verify passes on.
  auto text = corvane::os::minisign::decode_base64(out.pubkey);
  if (!text) return err("the updater's public key is not valid base64");
  if (auto key = corvane::os::minisign::parse_public_key(*text); !key)
    return err("the updater's public key is not usable: " + key.error());
  return out;
}

Result<std::optional<UpdateRecord>> UpdateClient::check() const {
  // Endpoints in the options replace the configured list as a whole; the two are not merged.
  const auto& endpoints = options_.endpoints.empty() ? config_.endpoints : options_.endpoints;
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    auto text = fetch(
        request(options_, endpoint, options_.limits.manifest_timeout, options_.limits.max_manifest),
        "the update manifest");
    if (!text) {
      last_error = text.error();
      continue;
    }
    // The first endpoint that delivers a body decides, even when its manifest is invalid or offers
    // nothing newer. Later endpoints are tried only after a failed fetch, and the last fetch error
    // is the one reported.
    return read_manifest(*text, current_);
  }
  return err(last_error);
}

Result<std::string> UpdateClient::download(const UpdateRecord& update) const {
  auto r = request(options_, update.download_url, options_.limits.package_timeout,
                   options_.limits.max_package);
  r.headers.emplace_back("Accept", "application/octet-stream");
  auto bytes = fetch(r, "the package");
  if (!bytes) return bytes;
  if (auto verified = verify(update, *bytes); !verified) return err(verified.error());
  return bytes;
}

Status UpdateClient::verify(const UpdateRecord& update, std::string_view bytes) const {
  auto verified = corvane::os::minisign::verify_base64(
      config_.pubkey, update.signature,
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!verified) return err(verified.error());
  return ok();
}

Status UpdateClient::install(const App& app, const UpdateRecord& update,
                             std::string_view bytes) const {
  // The bytes come back from the caller, so an earlier verification in download says nothing
  // certain about them.
  if (auto verified = verify(update, bytes); !verified) return verified;
  std::error_code ec;
  fs::path executable =
      options_.executable.empty() ? fs::read_symlink("/proc/self/exe", ec) : options_.executable;
  if (ec) return err("couldn't find the running program: " + ec.message());
  auto folder = installation_folder(executable);
  if (!folder) return err(folder.error());
  auto installed = install_package(*folder, bytes, update.version);
  if (!installed) return err(installed.error());

  // The action runs after this call has returned, so it captures copies of the paths and
  // arguments. A successful exec never returns, hence each line after exec_program deals with a
  // failed start.
  set_restart_action(app, [installed = *installed, args = app.args()] {
    fs::path program = installed.folder / kProgramName;
    std::string failure = exec_program(program, args);
    corvane::log("update", "couldn't start the new release: " + failure);
    if (auto back = put_back(installed); !back) {
      corvane::log("update", back.error());
      return;
    }
    // The path is unchanged, but after put_back it leads to the old release again.
    failure = exec_program(program, args);
    corvane::log("update", "couldn't start Corvane again: " + failure);
  });
  return ok();
}

void Updater::configure(UpdaterOptions options) {
  std::lock_guard g(mutex_);
  options_ = std::move(options);
}

UpdaterOptions Updater::options() const {
  std::lock_guard g(mutex_);
  return options_;
}

Result<UpdateClient> Updater::updater(const App& app) const {
  auto config = app.context().plugins.find("updater");
  if (config == app.context().plugins.end()) return err("the updater is not configured");
  // Takes one copy under the lock, so the key used here and the options given to the client belong
  // together even if configure runs meanwhile.
  auto options = this->options();
  nlohmann::ordered_json effective = *config;
  // The override goes into a copy of the configuration before it is read, so it passes the same
  // key checks and becomes the key that verify uses. The configuration must still list endpoints,
  // even when the options supply their own.
  if (!options.pubkey.empty()) effective["pubkey"] = options.pubkey;
  auto read = read_updater_config(effective);
  if (!read) return err(read.error());
  return UpdateClient(std::move(*read), std::move(options), app.context().version);
}

// Finds the folder the same way as install does. Call it only once the new program is known to
// run, since put_back has nothing to restore afterwards. Failures are ignored: what is left over
// can be removed at a later start.
void Updater::finish_install() const {
  auto options = this->options();
  std::error_code ec;
  fs::path executable =
      options.executable.empty() ? fs::read_symlink("/proc/self/exe", ec) : options.executable;
  if (ec) return;
  if (auto folder = installation_folder(executable)) remove_previous(*folder);
}

std::shared_ptr<Updater> make_updater(UpdaterOptions options) {
  return std::make_shared<Updater>(std::move(options));
}

}  // namespace fw::plugins
