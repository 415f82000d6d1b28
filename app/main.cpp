// The program's entry. Until the application object exists it only says so.
#include <cstdio>

int main() {
    std::fprintf(stderr, "unifold: built; the application is not assembled yet\n");
    return 1;
}
