/*
 * Hands control to vc::run() and returns its result as the exit status.
 */
#include "app/run.hpp"

int main() {
    return vc::run();
}
