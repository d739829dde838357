// An INI text held in memory and updated by the rules of the Windows profile-string functions:
//   - section and key names match without regard to letter case, and lose leading and trailing
//     blanks; a header "[ Name ]" or one without its closing bracket still names "Name";
//   - the first of duplicate sections, and the first of duplicate keys in it, is the one used;
//     lines before the first header belong to no section; ";" lines are never keys;
//   - a new section goes after everything; a new key right after the last key line of its
//     section (so comment lines after that key stay below it);
//   - an existing key keeps its line and the file's own spelling, only the text after "=" is
//     replaced;
//   - every other byte stays as it was; new lines end in CR LF, and CR LF is added to a last
//     line that has no line break before anything is appended after it.
// Lookups go through an index of sections and keys, so a write costs the same however large the
// text is. Only the lines the index and the updates need are held as line records (the first
// header of each section, its indexed key lines and its last key line, the last line, added and
// changed lines); the text between them stays in the original bytes and is copied as it is, so a
// document of blank or comment lines costs little more than its bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace migratus {

class IniDocument {
 public:
  // Takes the bytes of an existing file (empty for a new one). Texts of 4 GiB or more are
  // refused with std::length_error.
  explicit IniDocument(std::string text = {});

  // Sets key=value in section by the update rules above. Returns false when the text would
  // reach 4 GiB.
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  // The raw text after "=" of the key's line, as the file holds it; nullopt when the section or
  // key does not exist.
  std::optional<std::string_view> Get(std::string_view section, std::string_view key) const;

  // Calls `visit` with the section, key and value of each key that Set has set, in the order of
  // the text, the names as the text spells them: replaying these calls of Set on another text
  // makes the same updates there (another program may have saved the file meanwhile).
  void ForEachSetKey(const std::function<void(std::string_view section, std::string_view key,
                                              std::string_view value)>& visit) const;

  // Writes the whole text, in order, in chunks; stops and returns false when the sink does.
  bool WriteTo(const std::function<bool(std::string_view)>& sink) const;
  std::string Text() const;

 private:
  enum class Eol : std::uint8_t { None, Lf, CrLf };
  enum class Source : std::uint8_t {
    Original,  // a line of the original text
    Added,     // a line an update added, or the changed text of a key line
    Replaced,  // an original key line whose value changed: its text lives on in the next line
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // The owner of the index slots of sections (a key slot's owner is its section).
  static constexpr std::uint32_t kSections = 0xFFFFFFFEu;

  // A line held as a record. The original text from the end of one Original or Replaced line to
  // the start of the next is not held as lines: the writer copies it unchanged.
  struct Line {
    std::uint32_t offset;  // into original_ or added_
    std::uint32_t length;  // without the line break
    std::uint32_t next;    // the following line, kNone for the last
    Source source;
    Eol eol;                    // the line break written after it
    std::uint8_t break_length;  // Original and Replaced: the line break's bytes in original_
    bool set = false;           // a key line Set has set (its value changed or not)
  };
  // The mark of Set lives in what would be padding: a big document holds millions of lines.
  static_assert(sizeof(Line) == 16);
  struct Section {
    std::uint32_t header;
    std::uint32_t last_key_line;  // the header itself while the section holds no key
  };
  // One section or key of the index; its name is read from its line.
  struct Slot {
    std::uint32_t owner = kNone;  // kSections, or the section of a key
    std::uint32_t item = kNone;   // the section, or the key's line; kNone for a free slot
    std::uint32_t hash = 0;       // of owner and name: regrowing and most mismatches skip the line
  };

  std::string_view LineText(const Line& line) const;
  std::string_view KeyOf(std::uint32_t line) const;
  std::string_view SectionNameOf(std::uint32_t section) const;
  std::uint32_t AppendLine(std::string_view text);  // unlinked; returns its index
  void LinkAfter(std::uint32_t after, std::uint32_t line);
  void Parse();

  std::optional<std::uint32_t> FindSection(std::string_view name) const;
  std::uint32_t FindKey(std::uint32_t section, std::string_view key) const;  // line or kNone
  // The slot of a section (owner kSections) or key by its HashKey, which a following Index
  // reuses; kNone when there is none.
  std::uint32_t FindSlot(std::uint32_t owner, std::string_view name, std::uint64_t hash) const;
  void Index(std::uint32_t owner, std::uint32_t item, std::uint64_t hash);
  void GrowIndex();
  std::uint32_t AddSection(std::uint32_t header, std::uint64_t hash);

  std::string original_;
  std::string added_;
  std::vector<Line> lines_;
  std::uint32_t head_ = kNone;
  std::uint32_t tail_ = kNone;
  std::vector<Section> sections_;
  // The section of the last lookup, by the name as given: exports write many keys in a row
  // into one section.
  mutable std::string last_section_name_;
  mutable std::uint32_t last_section_ = kNone;
  std::vector<Slot> index_;  // sections and keys; open addressing, a power of two in size
  std::size_t index_count_ = 0;
};

// Letter-case folding and blank trimming as the profile functions apply them to names.
std::string_view TrimBlanks(std::string_view text);
std::string LowerAscii(std::string_view text);

}  // namespace migratus
