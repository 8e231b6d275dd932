// Process entry of the native side.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "velquor: neither the window nor the headless door is built yet\n");
    return 2;
}
