// A small XML document turned into plain values: the reader's events build a
// tree of element records, and the tree becomes nested objects, arrays and
// texts (jsoncpp values; null stands for "no value"). Leaves give their text,
// repeated children an array, differently named children an object.
//
// The reader (expat) resolves no external entity, keeps expat's limits on
// entity amplification and refuses documents nested deeper than
// kXmlMaxDepth; each of those, a syntax error and a document without elements
// give null.
#pragma once

#include <json/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Deepest element nesting accepted; the converted values nest as deep.
constexpr int kXmlMaxDepth = 256;

class QdxXmlCommonElementModel {
public:
    std::string name;
    // The key in the parent's object: the "name" attribute when it is not
    // empty, else the element's name.
    std::string keyName;
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::vector<std::shared_ptr<QdxXmlCommonElementModel>> subElementArray;

    void addSubElement(std::shared_ptr<QdxXmlCommonElementModel> child);
    // Text for a leaf, an array or an object for an element with children;
    // null for a leaf without text (with a system-log line).
    Json::Value info() const;
    std::string description() const;
};

class QdxXmlCommonElementModelStack {
public:
    // Makes `model` a child of the current top element, then pushes it.
    void pushModel(std::shared_ptr<QdxXmlCommonElementModel> model);
    void popModel();
    std::shared_ptr<QdxXmlCommonElementModel> topModel() const;
    std::shared_ptr<QdxXmlCommonElementModel> firstModel() const;
    size_t size() const { return stackArray.size(); }

    std::vector<std::shared_ptr<QdxXmlCommonElementModel>> stackArray;
};

class QdxXMLCommonParser {
public:
    // The converted document, or null (see above).
    static Json::Value parserWithData(std::string_view data);

    // Runs the reader over `data` on this parser and answers `resultInfo`.
    Json::Value runWithData(std::string_view data);

    // Reader events.
    void parserDidStartDocument();
    void didStartElement(const std::string& elementName, const std::vector<std::pair<std::string, std::string>>& attributes);
    void foundCharacters(std::string_view chunk);
    void didEndElement(const std::string& elementName);
    void parserDidEndDocument();

    std::shared_ptr<QdxXmlCommonElementModel> firstElementModel;
    std::shared_ptr<QdxXmlCommonElementModel> curElementModel;
    std::unique_ptr<QdxXmlCommonElementModelStack> stack;
    std::optional<std::string> curText;
    Json::Value resultInfo;
};
