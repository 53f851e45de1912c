#pragma once

namespace quelto::plugins::ethercat {

// What an Entry sees of its parent, a Device or a Module.
class EntryParent {
public:
    virtual ~EntryParent() = default;

protected:
    EntryParent() = default;
    EntryParent(const EntryParent&) = default;
    EntryParent& operator=(const EntryParent&) = default;
};

} // namespace quelto::plugins::ethercat
