#include <iostream>
#include <string>
#include <vector>

#include <json/json.h>
#include <pugixml.hpp>

#include "generator/AppException.hpp"
#include "generator/CommandLine.hpp"
#include "generator/ModelGenerator.hpp"
#include "quelto/utils/core/OneLine.hpp"

namespace {

void report(const char* kind, const std::exception& error) {
    std::cout << kind << " exception: " << quelto::utils::core::oneLine(error.what()) << '.' << std::endl;
}

}  // namespace

int main(int argc, char* argv[]) {
    int result = 1;
    // The first matching handler wins, so std::exception has to stay last: it is a base of the
    // pugi and JsonCpp exceptions and would take them.
    try {
        std::vector<std::string> arguments(argv, argv + argc);
        ModelGenerator(parseCommandLine(arguments)).generate();
        result = 0;
    } catch (const ShowHelpException& help) {
        std::cout << help.what() << std::endl;
    } catch (const PrimaryKeyException& error) {
        report("Primary key", error);
    } catch (const AppException& error) {
        report("Application", error);
    } catch (const pugi::xpath_exception& error) {
        report("pugi::xpath", error);
    } catch (const Json::Exception& error) {
        report("JsonCpp", error);
    } catch (const std::exception& error) {
        report("STD", error);
    }
    return result;
}
