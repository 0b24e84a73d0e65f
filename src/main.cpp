#include "app/run.hpp"

// Hands control to corvane::run; if that returns, the exit status is 0.
int main() {
  corvane::run();
}
