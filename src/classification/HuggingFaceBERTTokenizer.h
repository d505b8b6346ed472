#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane {

// Token text to id. Keys are kept in canonical composition (NFC) and looked
// up the same way, so a precomposed letter and base letter plus combining
// mark are one key.
class WordPieceVocabulary {
public:
    // Enters token (unchanged apart from composition) with id; a token that
    // is already present takes the new id.
    void insert(QStringView token, int32_t id);
    std::optional<int32_t> find(QStringView token) const;
    bool contains(QStringView token) const { return find(token).has_value(); }
    std::size_t size() const { return map_.size(); }
    bool isEmpty() const { return map_.empty(); }

    // Lookup of a key that is already composed (the tokenizer's hot path).
    std::optional<int32_t> findComposed(std::u16string_view key) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view s) const noexcept {
            return std::hash<std::u16string_view>{}(s);
        }
    };
    std::unordered_map<std::u16string, int32_t, Hash, std::equal_to<>> map_;
};

// Uncased BERT WordPiece tokenizer producing fixed-length id and mask
// sequences for the sentence-embedding model. It deliberately differs from
// the reference BERT pre-tokenizer in a few places (no accent stripping, no
// CJK splitting, symbols stay inside words, grapheme-based word lengths):
// the model sees exactly the ids this class produces, so keep them as they are.
class HuggingFaceBERTTokenizer {
public:
    struct Encoding {
        std::vector<int32_t> inputIds;
        std::vector<int32_t> attentionMask;
    };

    // Reads the vocabulary from the resource places (loadVocabulary).
    explicit HuggingFaceBERTTokenizer(int maxLength);
    // With a vocabulary given by the caller (tools and tests).
    HuggingFaceBERTTokenizer(int maxLength, WordPieceVocabulary vocabulary);

    Encoding tokenize(const QString& text, std::optional<int> length = std::nullopt) const;
    // Sub-word pieces of one word, greedy longest match first.
    QStringList wordPieceTokenize(const QString& word) const;

    // The two pre-tokenizing stages, exposed for tools and tests.
    static QString normalizeText(const QString& text);
    static QStringList basicTokenize(const QString& text);

    // The first existing file among the vocabulary places: the resource
    // folders ("models/onnx_model/vocab.txt", then "vocab.txt"), then
    // "<current dir>/models/onnx_model/vocab.txt" and "<current dir>/models/vocab.txt"
    // (the relative paths "models/..." name the same files).
    // A file that cannot be read as UTF-8 gives the minimal vocabulary without
    // trying further places; no file at all gives the minimal vocabulary too.
    static WordPieceVocabulary loadVocabulary();
    static QStringList vocabularyCandidates();
    // Reads one vocabulary file; nothing when it cannot be read as UTF-8.
    static std::optional<WordPieceVocabulary> readVocabularyFile(const QString& path);
    // One token per line, the line number (from 0) as id. A CR LF pair is a
    // single line break, so ids stay equal to line numbers in files written
    // on Windows.
    static WordPieceVocabulary parseVocabulary(QStringView text);
    static WordPieceVocabulary createMinimalVocabulary();

    const WordPieceVocabulary& vocabulary() const { return vocabulary_; }
    int maxLength() const { return maxLength_; }

    static QString clsToken() { return QStringLiteral("[CLS]"); }
    static QString sepToken() { return QStringLiteral("[SEP]"); }
    static QString unkToken() { return QStringLiteral("[UNK]"); }
    static QString padToken() { return QStringLiteral("[PAD]"); }
    static QString maskToken() { return QStringLiteral("[MASK]"); }
    static constexpr int32_t clsTokenId = 101;
    static constexpr int32_t sepTokenId = 102;
    static constexpr int32_t unkTokenId = 100;
    static constexpr int32_t padTokenId = 0;
    static constexpr int32_t maskTokenId = 103;
    static constexpr int maxWordCharacters = 100;

private:
    // Appends the ids of one word's pieces. word is composed; boundaries are
    // the UTF-16 offsets of its character (grapheme) ends.
    void appendWordPieceIds(std::u16string_view word, const std::vector<int32_t>& boundaries,
                            std::vector<int32_t>& ids, QStringList* pieces) const;
    int32_t idOf(std::u16string_view token) const;

    WordPieceVocabulary vocabulary_;
    int maxLength_;
    // "[CLS]", "[SEP]" and "[UNK]" are looked up like any token (100 when
    // the vocabulary lacks them), once, at creation.
    int32_t clsId_;
    int32_t sepId_;
    int32_t unkId_;
};

}  // namespace sorvane
