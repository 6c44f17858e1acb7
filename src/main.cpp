#include <cstdio>

int main() {
  std::puts("Kelvanto: the desktop window is not built yet; see README.md.");
  return 0;
}
