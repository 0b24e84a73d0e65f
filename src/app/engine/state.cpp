/*
 * Creates the Engine that the agent's code shares and finds it again through the app's state. The
 * port is remembered in engine.json, so the origin stays the same from run to run while that port
 * can be bound; the secret is made anew each time. create_engine has to run before the code that
 * treats a missing Engine as fatal.
 */
#include "app/engine/state.hpp"

#include <array>
#include <system_error>

#include "fw/fatal.hpp"
#include "os/files.hpp"
#include "os/json_strict.hpp"
#include "os/loopback.hpp"
#include "os/random.hpp"

namespace corvane::engine {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kFallbackPort = 48765;

}  // namespace

std::shared_ptr<Engine> engine_state(const fw::App& app) {
  return app.try_state<Engine>();
}

std::string agent_origin(const Engine& engine) {
  return "http://127.0.0.1:" + std::to_string(engine.port);
}

// {"port":48765} gives 48765; the text "48765" in quotes, 48765.0, -1 and 65536 all give none.
std::optional<uint16_t> stored_port(std::string_view engine_json) {
  auto value = os::parse_json_strict(engine_json);
  if (!value || !value->is_object()) return std::nullopt;
  auto port = value->find("port");
  // Written as an integer: nlohmann keeps 48765.0 and 4.8765e4 as floats.
  if (port == value->end() || !port->is_number_unsigned()) return std::nullopt;
  auto n = port->get<uint64_t>();
  // Tested at 64 bits, before the cast: 65537 would otherwise turn into port 1.
  if (n == 0 || n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

std::string engine_json_text(uint16_t port) {
  return "{\"port\":" + std::to_string(port) + "}";
}

uint16_t choose_port(const fw::App& app) {
  auto dir = app.paths().app_local_data_dir();
  if (dir) {
    if (auto text = os::read_file(*dir / "engine.json")) {
      if (auto port = stored_port(*text); port && os::can_listen_on_loopback(*port)) return *port;
    }
  }
  // Also reached when the stored port is taken; the new port, or the fallback, then replaces it in
  // the file.
  uint16_t port = os::assign_loopback_port().value_or(kFallbackPort);
  if (dir) {
    std::error_code ignored;
    fs::create_directories(*dir, ignored);
    (void)os::replace_file(*dir / "engine.json", engine_json_text(port));
  }
  return port;
}

std::string make_secret() {
  std::array<uint8_t, 32> bytes{};
  if (!os::random_bytes(bytes)) fw::fatal("the system's random source is not available");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : bytes) {
    // High half first, so the byte 0x3f becomes "3f".
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

void create_engine(const fw::App& app) {
  uint16_t port = choose_port(app);
  app.manage(std::make_shared<Engine>(app, port, make_secret()));
}

}  // namespace corvane::engine
