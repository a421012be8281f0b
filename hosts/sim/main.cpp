// kestrane-sim: runs a driver script against the simulated device.
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "kestrane-sim: not built yet\n");
  return 2;
}
