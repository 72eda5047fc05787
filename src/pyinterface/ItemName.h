// The name of a Python-facing item in 8 bytes. Most items of a large model carry
// the name an add gives an item without one: the kind word and the item's number
// ("node12"). A name of that form is kept as its number; any other name as an
// owned copy of its text. What the name reads as is the same either way.
#pragma once

#include <cstdint>
#include <string>

class ItemName
{
    //! 0: the empty name; odd: (number << 1) | 1; else: pointer to the owned text
    std::uint64_t bits = 0;

    static constexpr std::size_t maxDigits = 18; //!< every number of up to 18 digits fits in 63 bits

    const std::string* Owned() const { return reinterpret_cast<const std::string*>(static_cast<std::uintptr_t>(bits)); }
    bool IsNumber() const { return (bits & 1) != 0; }

    //! true if text is word followed by a number without leading zeros; number receives it
    static bool NumberOf(const std::string& text, const char* word, std::uint64_t& number)
    {
        const std::size_t length = std::char_traits<char>::length(word);
        const std::size_t digits = text.size() - length;
        if (text.size() <= length || digits > maxDigits || text.compare(0, length, word) != 0) { return false; }
        if (text[length] == '0' && digits > 1) { return false; }
        number = 0;
        for (std::size_t i = length; i < text.size(); i++) {
            if (text[i] < '0' || text[i] > '9') { return false; }
            number = 10 * number + static_cast<std::uint64_t>(text[i] - '0');
        }
        return true;
    }

    void Release()
    {
        if (bits != 0 && !IsNumber()) { delete Owned(); }
        bits = 0;
    }

    void CopyFrom(const ItemName& other)
    {
        bits = (other.bits == 0 || other.IsNumber()) ? other.bits
                                                     : static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(new std::string(*other.Owned())));
    }

public:
    ItemName() = default;
    ItemName(const ItemName& other) { CopyFrom(other); }
    ItemName& operator=(const ItemName& other)
    {
        if (this != &other) {
            ItemName copy(other); // a failed copy leaves this name as it was
            Release();
            bits = copy.bits;
            copy.bits = 0;
        }
        return *this;
    }
    ~ItemName() { Release(); }

    //! stores text; word is the kind word of the item's default names ("node", ...)
    void Assign(const std::string& text, const char* word)
    {
        std::uint64_t number = 0;
        std::uint64_t newBits = 0;
        if (NumberOf(text, word, number)) { newBits = (number << 1) | 1; }
        else if (!text.empty()) { newBits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(new std::string(text))); }
        Release();
        bits = newBits;
    }

    //! the text of the name
    std::string Text(const char* word) const
    {
        if (bits == 0) { return std::string(); }
        if (IsNumber()) { return word + std::to_string(bits >> 1); }
        return *Owned();
    }

    //! true if the name reads as text (without forming the name's text)
    bool Equals(const std::string& text, const char* word) const
    {
        if (bits == 0) { return text.empty(); }
        if (IsNumber()) {
            std::uint64_t number = 0;
            return NumberOf(text, word, number) && number == (bits >> 1);
        }
        return *Owned() == text;
    }
};
