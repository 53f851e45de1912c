#include "devinfo/DeviceInfo.hpp"

int main(int argc, char* argv[])
{
    return quelto::plugins::ethercat::deviceInfo::run(argc, argv);
}
