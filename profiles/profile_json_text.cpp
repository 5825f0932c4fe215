// The reader from text: nlohmann's SAX parser drives a small state machine, so that members are met in
// document order, a known key given twice is caught before its second value is looked at, and the first
// error ends reading with the line and column where it happened.
#include <iterator>
#include <vector>

#include "profiles/profile_fields.hpp"
#include "profiles/profile_json.hpp"

namespace velmora::profiles {

namespace {

using fields::Scalar;
using Json = nlohmann::json;

// Where the parser has got to. The SAX events carry no position, so the input iterator records how far
// the lexer has read; the line and column are worked out only for an error. A number is only known to be
// complete once the character after it has been read, so number errors point at the character before.
struct TextPosition {
    // Start of the text being parsed; run sets it before parsing, and it is the origin when lines
    // and columns are counted.
    const char* begin = nullptr;
    const char* read_to = nullptr;  // one past the last character the lexer took
};

// Input iterator over the text that writes each new position into the shared TextPosition as it
// advances. Copies share that TextPosition, so whichever copy the lexer advances keeps read_to
// current. Equality compares positions only.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, TextPosition* position) : at_(at), position_(position) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        position_->read_to = ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    TextPosition* position_;
};

// The kind of container open at each level: the list root, a profile in object or array form, the
// folder list, a folder in object or array form, the single-key map form of an enumeration, and
// Skip for any container under an ignored key.
enum class Frame { List, ProfileObject, ProfileArray, FolderList, FolderObject, FolderArray, EnumObject, Skip };

// One stack entry per open container the reader tracks; a single Skip entry stands for a whole
// nested run of ignored containers.
struct State {
    Frame frame;
    std::size_t count = 0;  // elements met (arrays), nesting depth (Skip)
    int pending = -1;       // objects: the field the next value belongs to; -1 ignore
    bool has_key = false;   // EnumObject
};

constexpr int kIgnore = -1;

// SAX handler that builds one profile (list_ false) or a list of them (list_ true) as events
// arrive. The stack mirrors the open containers, and each value event asks next_slot where it
// lands, then stores it or fails. Any false return stops nlohmann's parser at once, and error_
// keeps that first message.
class ProfileTextVisitor {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    ProfileTextVisitor(bool list, const TextPosition& position) : list_(list), position_(position) {}

    // All scalar events funnel into scalar(); number events pass true so a later error can correct
    // its position.
    bool null() { return scalar(Scalar{Scalar::Kind::Null}); }
    bool boolean(bool value) {
        Scalar s{Scalar::Kind::Bool};
        s.boolean = value;
        return scalar(s);
    }
    bool number_integer(number_integer_t value) {
        Scalar s{Scalar::Kind::Signed};
        s.signed_value = value;
        return scalar(s, true);
    }
    bool number_unsigned(number_unsigned_t value) {
        Scalar s{Scalar::Kind::Unsigned};
        s.unsigned_value = value;
        return scalar(s, true);
    }
    // The literal is kept so the error message can quote the number as it was written.
    bool number_float(number_float_t value, const string_t& literal) {
        Scalar s{Scalar::Kind::Float};
        s.float_value = value;
        s.literal = literal;
        return scalar(s, true);
    }
    // `owned` points at the parser's own string, so a folder name or path can be moved out of it.
    bool string(string_t& value) {
        Scalar s{Scalar::Kind::String};
        s.literal = value;
        s.owned = &value;
        return scalar(s);
    }
    bool binary(binary_t&) { return fail(fields::invalid_type("bytes", fields::kExpectProfile)); }

    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }

    // Runs before the member's value is seen, which is why a repeated known key fails even when
    // its value would also be wrong.
    bool key(string_t& key) {
        State& top = stack_.back();
        switch (top.frame) {
            case Frame::ProfileObject: {
                const auto index = profile_field_index(key);
                if (!index) {
                    top.pending = kIgnore;
                    return true;
                }
                // One bit per field, so 44 fields fit in 64 bits; begin_profile clears seen_ for
                // each profile.
                const std::uint64_t bit = std::uint64_t{1} << *index;
                if (seen_ & bit) return fail(fields::duplicate_field(key));
                seen_ |= bit;
                top.pending = static_cast<int>(*index);
                return true;
            }
            case Frame::FolderObject: {
                // Only name and path are tracked; any other key in a folder object is ignored,
                // repeats included.
                const int index = key == "name" ? 0 : key == "path" ? 1 : kIgnore;
                if (index != kIgnore) {
                    if (folder_seen_[index]) return fail(fields::duplicate_field(key));
                    folder_seen_[index] = true;
                }
                top.pending = index;
                return true;
            }
            case Frame::EnumObject:
                // A second key makes the map invalid. The first key is the enumeration's name and
                // is applied to the profile at once.
                if (top.has_key) return fail(fields::invalid_type("map", fields::kExpectSingleKeyMap));
                top.has_key = true;
                if (auto e = fields::set_enum_by_name(profile_, enum_field_, key)) return fail(std::move(*e));
                return true;
            default:
                return true;  // Skip
        }
    }

    bool end_object() {
        State& top = stack_.back();
        switch (top.frame) {
            case Frame::Skip:
                return leave_skip();
            case Frame::ProfileObject:
                // Required fields are checked in field order, so among several missing ones the
                // earliest declared is named, whatever order the text had.
                for (std::size_t i = 0; i < kProfileFieldCount; ++i)
                    if (is_required_field(i) && !(seen_ & (std::uint64_t{1} << i)))
                        return fail(fields::missing_field(kProfileKeys[i]));
                stack_.pop_back();
                return profile_done();
            case Frame::FolderObject:
                // name is checked before path, so an empty folder object reports name.
                if (!folder_seen_[0]) return fail(fields::missing_field("name"));
                if (!folder_seen_[1]) return fail(fields::missing_field("path"));
                stack_.pop_back();
                profile_.shared_folders.push_back(std::move(folder_));
                return true;
            default:  // EnumObject
                // An empty map {} names no enumeration and is refused.
                if (!top.has_key) return fail(fields::invalid_type("map", fields::kExpectSingleKeyMap));
                stack_.pop_back();
                return true;
        }
    }

    bool end_array() {
        State& top = stack_.back();
        switch (top.frame) {
            case Frame::Skip:
                return leave_skip();
            case Frame::ProfileArray:
                // Fewer than 44 values is an error, and the number reported comes from
                // first_required_from rather than the raw count. A 45th value never gets here,
                // because it already failed as trailing.
                if (top.count < kProfileFieldCount)
                    return fail(fields::invalid_length(fields::first_required_from(top.count),
                                                       fields::kExpectProfileLength));
                stack_.pop_back();
                return profile_done();
            case Frame::FolderArray:
                // A folder pair with 0 or 1 values is an error that reports the count itself.
                if (top.count < 2) return fail(fields::invalid_length(top.count, fields::kExpectFolderLength));
                stack_.pop_back();
                profile_.shared_folders.push_back(std::move(folder_));
                return true;
            default:  // List, FolderList
                stack_.pop_back();
                return true;
        }
    }

    // Called by nlohmann for its own syntax errors. Its message already carries a line and column,
    // so fail() is not used.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " tag; its line and column stay.
        std::string_view text = ex.what();
        // Strips a leading bracketed tag up to "] "; a message without one, like the
        // byte-order-mark text from run, is kept whole.
        if (!text.empty() && text.front() == '[') {
            const auto close = text.find("] ");
            if (close != std::string_view::npos) text.remove_prefix(close + 2);
        }
        error_.assign(text);
        return false;
    }

    std::string take_error() { return std::move(error_); }
    RemoteProfile take_profile() { return std::move(profile_); }
    ProfileList take_list() { return std::move(list_out_); }

private:
    // Which value the next event begins, by the frame it lands in.
    enum class Slot { Profile, Field, Folder, FolderField, EnumValue, Ignore, Trailing };

    // Decides what the value now starting belongs to, and for a field or folder field writes the
    // index into `field`. In array frames it also counts the value, so it must be called exactly
    // once per value.
    Slot next_slot(std::size_t& field) {
        if (stack_.empty()) return list_ ? Slot::Ignore : Slot::Profile;  // the root: handled in start()
        State& top = stack_.back();
        switch (top.frame) {
            case Frame::List:
                return Slot::Profile;
            case Frame::ProfileObject:
                if (top.pending == kIgnore) return Slot::Ignore;
                field = static_cast<std::size_t>(top.pending);
                return Slot::Field;
            case Frame::ProfileArray:
                // A 45th value in a profile array, or a third in a folder pair, is reported as
                // trailing characters.
                if (top.count == kProfileFieldCount) return Slot::Trailing;
                field = top.count++;
                return Slot::Field;
            case Frame::FolderList:
                return Slot::Folder;
            case Frame::FolderObject:
                if (top.pending == kIgnore) return Slot::Ignore;
                field = static_cast<std::size_t>(top.pending);
                return Slot::FolderField;
            case Frame::FolderArray:
                if (top.count == 2) return Slot::Trailing;
                field = top.count++;
                return Slot::FolderField;
            case Frame::EnumObject:
                return Slot::EnumValue;
            case Frame::Skip:
                return Slot::Ignore;
        }
        return Slot::Ignore;
    }

    bool scalar(const Scalar& s, bool number = false) {
        number_ = number;
        // A scalar at the root fails in either mode, naming what the root must be.
        if (stack_.empty()) {
            return fail(fields::invalid_type(fields::unexpected_text(s), list_ ? fields::kExpectSequence
                                                                               : fields::kExpectProfile));
        }
        std::size_t field = 0;
        switch (next_slot(field)) {
            case Slot::Profile:
                return fail(fields::invalid_type(fields::unexpected_text(s), fields::kExpectProfile));
            case Slot::Field:
                if (auto e = fields::set_scalar(profile_, field, s)) return fail(std::move(*e));
                return true;
            case Slot::Folder:
                return fail(fields::invalid_type(fields::unexpected_text(s), fields::kExpectFolder));
            case Slot::FolderField:
                // Folder names and paths must be strings; the text is moved out of the parser's
                // buffer.
                if (s.kind != Scalar::Kind::String)
                    return fail(fields::invalid_type(fields::unexpected_text(s), fields::kExpectString));
                (field == 0 ? folder_.name : folder_.path) = std::move(*s.owned);
                return true;
            case Slot::EnumValue:
                // In {"vnc":null} the name was already applied by key(), so null is the only value
                // accepted here.
                if (s.kind != Scalar::Kind::Null)
                    return fail(fields::invalid_type(fields::unexpected_text(s), fields::kExpectUnit));
                return true;
            case Slot::Trailing:
                return fail(std::string(fields::kTrailingCharacters));
            case Slot::Ignore:
                return true;
        }
        return true;
    }

    // Opens a container. At the root, a list reader requires an array; anywhere else the frame is
    // chosen by where the container lands, or a type error is raised.
    bool start(bool object) {
        number_ = false;
        const std::string_view kind = object ? "map" : "sequence";
        if (stack_.empty()) {
            if (list_) {
                if (object) return fail(fields::invalid_type(kind, fields::kExpectSequence));
                stack_.push_back({Frame::List});
                return true;
            }
            return begin_profile(object);
        }
        std::size_t field = 0;
        switch (next_slot(field)) {
            case Slot::Profile:
                return begin_profile(object);
            case Slot::Field:
                // Inside a field only two containers are allowed: a map for an enumeration field,
                // which is the single-key form, and an array for the shared-folders field. Any
                // other container fails with that field's expected type.
                if (object && fields::is_enum_field(field)) {
                    enum_field_ = field;
                    stack_.push_back({Frame::EnumObject});
                    return true;
                }
                if (!object && field == fields::kSharedFoldersField) {
                    // Folders start empty for this array; end_object or end_array appends each
                    // completed folder.
                    profile_.shared_folders.clear();
                    stack_.push_back({Frame::FolderList});
                    return true;
                }
                return fail(fields::invalid_type(kind, fields::expected_of(field)));
            case Slot::Folder:
                // Each folder starts blank, with neither name nor path seen.
                folder_ = SharedFolder{};
                folder_seen_[0] = folder_seen_[1] = false;
                stack_.push_back({object ? Frame::FolderObject : Frame::FolderArray});
                return true;
            case Slot::FolderField:
                return fail(fields::invalid_type(kind, fields::kExpectString));
            case Slot::EnumValue:
                return fail(fields::invalid_type(kind, fields::kExpectUnit));
            case Slot::Trailing:
                return fail(std::string(fields::kTrailingCharacters));
            case Slot::Ignore:
                // Nested ignored containers deepen the one Skip entry instead of pushing more, so
                // leave_skip pops it only when the depth returns to 0.
                if (!stack_.empty() && stack_.back().frame == Frame::Skip) {
                    ++stack_.back().count;
                } else {
                    stack_.push_back({Frame::Skip, 1});
                }
                return true;
        }
        return true;
    }

    // Resets the record and the seen bits, so each list element starts from the defaults.
    bool begin_profile(bool object) {
        profile_ = RemoteProfile{};
        seen_ = 0;
        stack_.push_back({object ? Frame::ProfileObject : Frame::ProfileArray});
        return true;
    }

    // In single mode the profile stays in profile_ for take_profile.
    bool profile_done() {
        if (list_) list_out_.push_back(std::move(profile_));
        return true;
    }

    bool leave_skip() {
        if (--stack_.back().count == 0) stack_.pop_back();
        return true;
    }

    // Appends the position of the last character read. The line is one plus the number of line
    // feeds before it, and the column counts characters since the last line feed, so column 0
    // means just after one.
    bool fail(std::string message) {
        const char* end = position_.read_to ? position_.read_to : position_.begin;
        // A number ends only when the lexer reads past it, so if the last character read cannot
        // belong to a number, step back one. For example, in {"vncPort": 70000} the lexer has read
        // the closing brace, 18 characters in; stepping back gives column 17, the last 0.
        if (number_ && end != position_.begin &&
            std::string_view("0123456789+-.eE").find(end[-1]) == std::string_view::npos)
            --end;
        std::size_t line = 1, column = 0;
        for (const char* c = position_.begin; c != end; ++c) {
            if (*c == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        error_ = std::move(message);
        error_.append(" at line ").append(std::to_string(line)).append(" column ").append(std::to_string(column));
        return false;
    }

    bool list_;
    // Refers to the caller's TextPosition, which must outlive the visitor; both are locals of the
    // same caller.
    const TextPosition& position_;
    std::vector<State> stack_;
    RemoteProfile profile_;
    // Bit i is set once field i's key has been met in the current profile object.
    std::uint64_t seen_ = 0;
    SharedFolder folder_;
    bool folder_seen_[2] = {false, false};
    // The enumeration field an open EnumObject belongs to, read by key().
    std::size_t enum_field_ = 0;
    // Whether the current event is a number; only then does fail() step back.
    bool number_ = false;
    ProfileList list_out_;
    std::string error_;
};

// One parse over the whole text; false means the visitor's error holds the message.
bool run(std::string_view text, ProfileTextVisitor& visitor, TextPosition& position) {
    // nlohmann skips a byte-order mark on its own; the profile file must not begin with one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        visitor.parse_error(0, {}, std::runtime_error("expected value at line 1 column 1"));
        return false;
    }
    // Set after the byte-order-mark check; from here on the iterators keep read_to current.
    position.begin = text.data();
    CountingIterator first(text.data(), &position);
    CountingIterator last(text.data() + text.size(), &position);
    // Strict parsing, so anything but white space after the one value is a syntax error; comments
    // are not allowed.
    return Json::sax_parse(first, last, &visitor, nlohmann::detail::input_format_t::json, true, false);
}

}  // namespace

// Single mode: the root must be one profile, in object or array form.
tl::expected<RemoteProfile, std::string> visit_profile_json(std::string_view text) {
    TextPosition position;
    ProfileTextVisitor visitor(false, position);
    if (!run(text, visitor, position)) return tl::unexpected(visitor.take_error());
    return visitor.take_profile();
}

// List mode: the root must be an array whose elements are all profiles, and the list is returned
// only if the whole text parsed.
tl::expected<ProfileList, std::string> read_profile_list_json(std::string_view text) {
    TextPosition position;
    ProfileTextVisitor visitor(true, position);
    if (!run(text, visitor, position)) return tl::unexpected(visitor.take_error());
    return visitor.take_list();
}

}  // namespace velmora::profiles
