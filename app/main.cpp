#include <cstdio>

int main() {
    std::fprintf(stderr, "vantorelle: the camera program is not built yet; run `make test` for the libraries.\n");
    return 1;
}
