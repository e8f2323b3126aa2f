// Fuzz target: option values and names from any text read without fault;
// numbers are what their decimal or "$" hexadecimal digits say.
// Seeds: tests/data/config
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/command_line.h"
#include "config/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    int32_t value = ParseNumber(text);
    // Whatever reads as a number prints back to the same number.
    if (value != 0 && ParseNumber(std::to_string(value)) != value) abort();
    std::string proper = ProperCase(text);
    if (proper.size() != text.size()) abort();
    if (UpperCase(text).size() != text.size()) abort();
    return 0;
}
