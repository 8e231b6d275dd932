// The baseline of bench/headless_start_vs_print.sh: a program that only
// prints one line, as the headless door's first answer is one line.
#include <cstdio>

int main() {
    std::puts("{\"id\":1,\"ok\":\"linux\"}");
    return 0;
}
