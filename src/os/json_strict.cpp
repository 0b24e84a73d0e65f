#include "os/json_strict.hpp"

#include <vector>

namespace corvane::os {

using nlohmann::json;

namespace {

// Builds the value like nlohmann's own DOM parser, except that a repeated key
// stops the parse instead of silently replacing the earlier member.
class StrictBuilder final : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    if (open_.back()->contains(k)) {
      error = "duplicate key \"" + k + "\"";
      return false;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // Answers where the value landed, so a container can be filled in place.
  json* place(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    open_.push_back(place(std::move(container)));
    return true;
  }

  std::vector<json*> open_;
  std::string key_;
};

}  // namespace

std::expected<json, std::string> parse_json_strict(std::string_view text) {
  // nlohmann skips a byte-order mark on its own; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("a byte-order mark before the JSON");
  StrictBuilder builder;
  try {
    bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return std::unexpected(builder.error.empty() ? "not JSON" : builder.error);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::move(builder.root);
}

}  // namespace corvane::os
