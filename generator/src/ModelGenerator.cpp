/*
 * Produces the output model: reads the input JSON, has a converter describe the bus from an ENI
 * file or from the live network, puts that description in place of a placeholder string and writes
 * the result. QueltoJson finds the placeholder by walking nested groups and returns a reference to
 * the array that holds it, so the model must not change before generate() has filled the spot.
 * Writing comes last, so an earlier failure leaves the output untouched. Regular files are
 * replaced through a temporary beside them, which stop signals also remove.
 */
#include "generator/ModelGenerator.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "generator/AppException.hpp"
#include "generator/EniXmlConverter.hpp"
#include "generator/OnlineConverter.hpp"
#include "quelto/utils/core/ReadFile.hpp"

using namespace quelto::plugins::ethercat::modelFileGenerator;

namespace {

// The member of that name, or null; never adds one.
Json::Value* findMember(Json::Value& object, std::string_view name) {
    // The const overload of find() returns null for a missing name, where operator[] would insert
    // one. Casting the const away is sound because the object was passed as non-const. Callers
    // make sure first that the value is an object.
    return const_cast<Json::Value*>(std::as_const(object).find(name.data(), name.data() + name.size()));
}

}  // namespace

// Looks for the string "#CoE.Bus:" followed by the name, so bus Line1 needs "#CoE.Bus:Line1"
// exactly. The result of an earlier search is cleared first; without a match it stays empty.
std::optional<BusInsertionPoint> QueltoJson::findBusInsertionPoint(std::string_view busName) {
    busPlaceholder = "#CoE.Bus:";
    busPlaceholder.append(busName);
    insertionPoint.reset();
    walkChildren(root, std::nullopt);
    return insertionPoint;
}

// Turns "children": "x" into "children": ["x"] in the tree itself, so a lone placeholder can be
// found and replaced like one in a list. Values that are not strings stay as they are.
void QueltoJson::wrapStringInArray(Json::Value& node, const char* memberName) {
    if (!node.isObject()) return;
    Json::Value* member = findMember(node, memberName);
    if (member == nullptr || !member->isString()) return;
    Json::Value array(Json::arrayValue);
    array.append(std::move(*member));
    *member = std::move(array);
}

// Searches depth first and returns false as soon as the placeholder is found, which ends the walk
// at every level; true means keep looking. Nodes without a children array simply have nothing to
// search.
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
                // Holds a reference to the array and not to the string, so the caller can
                // overwrite the element by index.
                insertionPoint = BusInsertionPoint{*children, index};
                return false;
            }
            continue;
        }
        std::string type;
        Json::Value* body = nullptr;
        // An element is an object whose only member names its type, as in {"@Group": {...}}.
        // Anything else leaves body null and is skipped through its empty name.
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
        // Only groups with a name are descended into. The empty name was ruled out above, which
        // also guarantees that body is not null here.
        if (type == "@Group" && !walkChildren(*body, key)) return false;
    }
    return true;
}

void ModelGenerator::generate() {
    // Read before the converter runs, so that an unreadable model is reported before the bus is
    // touched.
    readInputModel();
    std::unique_ptr<AbstractConverter> converter;
    if (configuration.collectionMode() == Mode::Offline)
        converter = std::make_unique<EniXmlConverter>(configuration);
    else
        converter = std::make_unique<OnlineConverter>(configuration);
    Json::Value result = converter->convert();
    // Taken from the result, because the ENI converter may have found the name in its file when
    // none is configured.
    const std::string busName = result["@Skill.CoE.Bus"]["name"].asString();

    const auto insertionPoint = QueltoJson(model).findBusInsertionPoint(busName);
    if (!insertionPoint) {
        throw JsonGeneratorException(fmt::format(
            "Unable to find an insertion point (placeholder) for Bus with name {}. Please specify {} in the {} file",
            Json::valueToQuotedString(busName.c_str()),
            Json::valueToQuotedString(fmt::format("#CoE.Bus:{}", busName).c_str()), configuration.inputFile()));
    }
    // Overwrites the placeholder in place, so its neighbours keep their order. The point must
    // refer into model itself, since that is what writeOutputModel() writes.
    insertionPoint->childrenArray.get()[insertionPoint->elementIndex] = std::move(result);
    writeOutputModel();
}

void ModelGenerator::readInputModel() {
    const auto fail = [this](int error) {
        throwErrnoException(fmt::format("Error opening \"Input\" JSON file: {}", configuration.inputFile()), error);
    };
    std::istringstream input;
    try {
        input.str(quelto::utils::core::readWholeFile(configuration.inputFile()));
    } catch (const quelto::utils::core::FileTooLarge& error) {
        throw JsonGeneratorException(
            fmt::format("\"Input\" JSON file {} is {}", configuration.inputFile(), error.what()));
    } catch (const std::system_error& error) {
        fail(error.code().value());
    }
    // Stays outside the try block: a parse error is thrown as the JSON library's own exception and
    // not reported as a failure to open the file.
    input >> model;
}

namespace {

// The temporary file being written, for a stop signal to remove before the
// signal takes its default course.
std::atomic<const char*> temporaryInWriting{nullptr};

// Runs as a signal handler, so it may use only async-signal-safe calls such as unlink, signal and
// raise. The raised signal is blocked until the handler returns and then ends the process by
// default action, so the parent sees a death by that signal.
void removeTemporaryAndStop(int signal) {
    if (const char* path = temporaryInWriting.load()) ::unlink(path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// While it lives, SIGINT, SIGTERM and SIGHUP remove the temporary file (those
// the process ignores stay ignored).
class TemporaryRemovedOnSignals {
public:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    TemporaryRemovedOnSignals() {
        struct sigaction action {};
        action.sa_handler = removeTemporaryAndStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], nullptr, &previous[i]);
            // Takes over only signals with the default action; a handler that the program already
            // has stays in place, too.
            if (previous[i].sa_handler == SIG_DFL) ::sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~TemporaryRemovedOnSignals() {
        // Cleared before the old actions return, because the path belongs to a string that may be
        // gone soon.
        temporaryInWriting.store(nullptr);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    }
    TemporaryRemovedOnSignals(const TemporaryRemovedOnSignals&) = delete;
    TemporaryRemovedOnSignals& operator=(const TemporaryRemovedOnSignals&) = delete;

    // Runs `make` (which creates the file at `path`) with the signals held
    // back, so that no signal comes between the file and its registration.
    template <typename Make>
    void create(const std::string& path, Make&& make) {
        sigset_t held, before;
        sigemptyset(&held);
        for (int signal : kSignals) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &before);
        // Only the pointer is stored, so the path string must be neither changed nor destroyed
        // until forget() or the destructor has run.
        if (make()) temporaryInWriting.store(path.c_str());
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // Called once the rename is done and before the path string is emptied.
    void forget() noexcept { temporaryInWriting.store(nullptr); }

private:
    struct sigaction previous[std::size(kSignals)] {};
};

// Writes the model's text to the output; every failure names the output as given.
class OutputFile {
public:
    explicit OutputFile(std::string output) : output(std::move(output)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // A device, pipe or other file that is not a regular file is written
    // where it is; it cannot be replaced.
    void writeInPlace(const std::string& text) {
        // Without O_CREAT, as the target is known to exist. No temporary is set, so a failure only
        // closes the descriptor.
        fd = ::open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) fail(errno);
        write(text);
        close();
    }

    // A file next to the target that replaces it only once it is complete.
    void replace(const std::string& target, const std::string& text) {
        const std::filesystem::path targetPath(target);
        // Short enough for the longest name the target itself may have.
        const std::string stem = targetPath.filename().string().substr(0, 200);
        // In the target's own directory, because rename works only within one file system. mkstemp
        // replaces the six X at the end.
        temporary = (targetPath.parent_path() / ("." + stem + ".XXXXXX")).string();
        TemporaryRemovedOnSignals onSignals;
        onSignals.create(temporary, [&] { return (fd = ::mkstemp(temporary.data())) >= 0; });
        if (fd < 0) {
            // Still the error of mkstemp, as pthread_sigmask returns its errors instead of setting
            // errno.
            const int error = errno;
            temporary.clear();  // nothing was made
            fail(error);
        }
        struct stat existing {};
        mode_t mode;
        if (::stat(target.c_str(), &existing) == 0) {
            // mkstemp creates the file with mode 0600, so the permissions of the file being
            // replaced are carried over.
            mode = existing.st_mode & 07777;
        } else {
            // The mask can be read only by setting it, so it is put back at once. A mask of 022
            // gives 0666 & ~022 = 0644, as for an ordinarily created file.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd, mode) != 0) fail(errno);
        write(text);
        // The data must reach the disk before the rename; otherwise a crash could leave the new
        // name with incomplete contents.
        if (::fsync(fd) != 0) fail(errno);
        close();
        if (std::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
        onSignals.forget();
        // An empty name tells discard() that there is nothing left to remove.
        temporary.clear();
    }

private:
    // write() may take only part of the text, so the loop goes on from where it stopped, and
    // repeats a call that a signal interrupted.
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

    void close() {
        const int result = ::close(fd);
        // Reset before the result is checked, so that discard() does not close the same number a
        // second time.
        fd = -1;
        if (result != 0) fail(errno);
    }

    // Works from whatever state is left and resets it, so the destructor may run it again after
    // fail().
    void discard() noexcept {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temporary.empty()) ::unlink(temporary.c_str());
        temporary.clear();
    }

    // The error comes in as an argument, read before the clean-up calls can change errno.
    [[noreturn]] void fail(int error) {
        discard();
        throwErrnoException(fmt::format("Error opening \"Output\" JSON file: {}", output), error);
    }

    // The path as configured, for messages; replace() may work on another path when the output is
    // a link.
    std::string output;
    std::string temporary;
    int fd = -1;
};

// The file that writing to the path would change: the end of a chain of
// links, also when it does not exist yet.
std::string writtenFile(const std::string& path) {
    std::filesystem::path file(path);
    std::error_code error;
    // Renaming onto a link would replace the link and not its file, so links are followed here.
    // The limit of 40 ends a circle of links.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(file, error); ++hops) {
        const auto target = std::filesystem::read_symlink(file, error);
        if (error) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file.string();
}

}  // namespace

void ModelGenerator::writeOutputModel() {
    // The text is complete before any file is opened.
    const std::string text = Json::StyledWriter().write(model);
    OutputFile output(configuration.outputFile());
    struct stat existing {};
    // stat follows links, so a link to a device counts as the device. A path that does not exist
    // yet goes to replace().
    if (::stat(configuration.outputFile().c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        output.writeInPlace(text);
    else
        output.replace(writtenFile(configuration.outputFile()), text);
}
