// Test tool: reads one JSON text on standard input and prints its TOON
// encoding, so that the reference comparison can drive our encoder.
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include "core/base/json.hpp"
#include "core/base/toon.hpp"

int main() {
  try {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::cout << zelk::toon::encode(zelk::json::parse_strict(input));
    return std::cout.flush() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "toon_encode: " << e.what() << '\n';
    return 1;
  }
}
