// Test-only executable: the program with WebKitWebDriver automation allowed. Never shipped.
#include "app/run.hpp"

int main() { return tessel::native_entry({.automation = true}); }
