// vc-askpass: started by ssh (through a vc_askpass_*.sh script) to fetch a password or
// passphrase from the console process that prepared the ssh command.
#include "ssh/askpass_client.hpp"

int main(int argc, char** argv) {
    return vc::askpass::helper_main(argc, argv);
}
