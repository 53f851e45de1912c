#include "generator/ModelGenerator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "generator/AppException.hpp"
#include "generator/EniXmlConverter.hpp"
#include "generator/OnlineConverter.hpp"

using namespace quelto::plugins::ethercat::modelFileGenerator;

namespace {

// The member of that name, or null; never adds one.
Json::Value* findMember(Json::Value& object, std::string_view name) {
    return const_cast<Json::Value*>(std::as_const(object).find(name.data(), name.data() + name.size()));
}

}  // namespace

std::optional<BusInsertionPoint> QueltoJson::findBusInsertionPoint(std::string_view busName) {
    busPlaceholder = "#CoE.Bus:";
    busPlaceholder.append(busName);
    insertionPoint.reset();
    walkChildren(root, std::nullopt);
    return insertionPoint;
}

void QueltoJson::wrapStringInArray(Json::Value& node, const char* memberName) {
    if (!node.isObject()) return;
    Json::Value* member = findMember(node, memberName);
    if (member == nullptr || !member->isString()) return;
    Json::Value array(Json::arrayValue);
    array.append(std::move(*member));
    *member = std::move(array);
}

bool QueltoJson::walkChildren(Json::Value& node, const std::optional<PrimaryKey>& parentKey) {
    wrapStringInArray(node, "children");
    if (!node.isObject()) return true;
    Json::Value* children = findMember(node, "children");
    if (children == nullptr || !children->isArray()) return true;

    const Json::ArrayIndex size = children->size();
    for (Json::ArrayIndex index = 0; index < size; ++index) {
        Json::Value& item = (*children)[index];
        if (item.isString()) {
            if (item.asString() == busPlaceholder) {
                insertionPoint = BusInsertionPoint{*children, index};
                return false;
            }
            continue;
        }
        std::string type;
        Json::Value* body = nullptr;
        if (item.isObject() && item.size() == 1) {
            type = item.getMemberNames().front();
            body = &item[type];
        }
        std::string name;
        if (body != nullptr && body->isObject()) {
            const Json::Value* nameValue = findMember(*body, "name");
            if (nameValue != nullptr && nameValue->isString()) name = nameValue->asString();
        }
        if (name.empty()) continue;
        const PrimaryKey key = parentKey ? parentKey->child(name) : PrimaryKey(name);
        if (type == "@Group" && !walkChildren(*body, key)) return false;
    }
    return true;
}

void ModelGenerator::generate() {
    readInputModel();
    std::unique_ptr<AbstractConverter> converter;
    if (configuration.collectionMode() == Mode::Offline)
        converter = std::make_unique<EniXmlConverter>(configuration);
    else
        converter = std::make_unique<OnlineConverter>(configuration);
    Json::Value result = converter->convert();
    const std::string busName = result["@Skill.CoE.Bus"]["name"].asString();

    const auto insertionPoint = QueltoJson(model).findBusInsertionPoint(busName);
    if (!insertionPoint) {
        throw JsonGeneratorException(fmt::format(
            "Unable to find an insertion point (placeholder) for Bus with name {}. Please specify {} in the {} file",
            Json::valueToQuotedString(busName.c_str()),
            Json::valueToQuotedString(fmt::format("#CoE.Bus:{}", busName).c_str()), configuration.inputFile()));
    }
    insertionPoint->childrenArray.get()[insertionPoint->elementIndex] = std::move(result);
    writeOutputModel();
}

void ModelGenerator::readInputModel() {
    std::ifstream input(configuration.inputFile());
    if (!input) {
        const int error = errno;
        throwErrnoException(fmt::format("Error opening \"Input\" JSON file: {}", configuration.inputFile()), error);
    }
    input >> model;
}

namespace {

// A file next to the output that replaces it only once it is complete.
class TemporaryOutput {
public:
    // The message names the output as given; the file replaced is `target`.
    TemporaryOutput(const std::string& output, const std::string& target) : output(output), target(target) {
        const std::filesystem::path targetPath(target);
        path = (targetPath.parent_path() / ("." + targetPath.filename().string() + ".XXXXXX")).string();
        fd = ::mkstemp(path.data());
        if (fd < 0) {
            const int error = errno;
            path.clear();  // nothing was made
            fail(error);
        }
        struct stat existing {};
        mode_t mode;
        if (::stat(target.c_str(), &existing) == 0) {
            mode = existing.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd, mode) != 0) fail(errno);
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() { discard(); }

    void write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void commit() {
        if (::fsync(fd) != 0) fail(errno);
        const int result = ::close(fd);
        fd = -1;
        if (result != 0) fail(errno);
        if (std::rename(path.c_str(), target.c_str()) != 0) fail(errno);
        path.clear();
    }

private:
    void discard() noexcept {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
    }

    // Also from the constructor, where the destructor would not run.
    [[noreturn]] void fail(int error) {
        discard();
        throwErrnoException(fmt::format("Error opening \"Output\" JSON file: {}", output), error);
    }

    std::string output;
    std::string target;
    std::string path;
    int fd = -1;
};

// The file that writing to the path would change: a link's target.
std::string writtenFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const auto target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target.string();
}

}  // namespace

void ModelGenerator::writeOutputModel() {
    const std::string text = Json::StyledWriter().write(model);
    TemporaryOutput output(configuration.outputFile(), writtenFile(configuration.outputFile()));
    output.write(text);
    output.commit();
}
