/*
 * Turns expat's callbacks into a tree of element models and then into one JSON value. runWithData
 * feeds the bytes; the handlers gather character data in a ParseRun and pass whole chunks and
 * element events to the parser object, whose stack links each new element to its parent. At the
 * end of the document the root's info() converts the tree recursively. A syntax error or a refusal
 * drops the tree and gives null, so a half-read document is never converted.
 */
#include "app/foundation/utils/xml_common_parser.h"

// Debian's expat is built with DTD support; the header shows its entity
// amplification controls only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>

#include "app/foundation/platform/system_log.h"

namespace {

// Entity expansion may grow a document at most this many times, and expat
// starts checking once this much has been expanded: an entity bomb stops
// within a fraction of a second instead of filling memory.
constexpr float kXmlMaxAmplification = 100.0f;
constexpr unsigned long long kXmlAmplificationThreshold = 1ull << 20;
// Bytes handed to expat per call (its length argument is an int).
constexpr size_t kXmlFeedBytes = 64 * 1024;

// Handed to the callbacks as expat's user data; owner and parser are borrowed. Expat reports
// "one\ntwo" in several pieces, and foundCharacters would drop a lone "\n" piece, so the pieces
// are joined here first.
struct ParseRun {
    QdxXMLCommonParser* owner = nullptr;
    XML_Parser parser = nullptr;
    // Character data since the last markup event: one chunk, as the
    // platform's reader reports it (expat itself also cuts at line ends).
    std::string pending;
    int depth = 0;
    bool refused = false;

    void flush()
    {
        if (pending.empty()) return;
        std::string chunk;
        chunk.swap(pending);
        owner->foundCharacters(chunk);
    }
    void refuse()
    {
        refused = true;
        // XML_FALSE ends the parse for good instead of suspending it.
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts)
{
    auto* run = static_cast<ParseRun*>(data);
    // Flushed before the new element begins, or the parent's text would be added to the child's.
    run->flush();
    // The root is depth 1, so 256 levels pass and the 257th stops the run. The same limit bounds
    // the recursion in info().
    if (++run->depth > kXmlMaxDepth) {
        run->refuse();
        return;
    }
    std::vector<std::pair<std::string, std::string>> attributes;
    for (int i = 0; atts && atts[i] && atts[i + 1]; i += 2) attributes.emplace_back(atts[i], atts[i + 1]);
    run->owner->didStartElement(name, attributes);
}

void XMLCALL on_end(void* data, const XML_Char* name)
{
    auto* run = static_cast<ParseRun*>(data);
    // didEndElement stores and clears the collected text, so the last chunk has to arrive before
    // it.
    run->flush();
    --run->depth;
    run->owner->didEndElement(name);
}

void XMLCALL on_chars(void* data, const XML_Char* s, int len)
{
    auto* run = static_cast<ParseRun*>(data);
    if (len > 0) run->pending.append(s, static_cast<size_t>(len));
}

// Comments, processing instructions and CDATA bounds are markup events of
// their own: they end a chunk of character data.
void XMLCALL on_comment(void* data, const XML_Char*) { static_cast<ParseRun*>(data)->flush(); }
void XMLCALL on_pi(void* data, const XML_Char*, const XML_Char*) { static_cast<ParseRun*>(data)->flush(); }
void XMLCALL on_cdata(void* data) { static_cast<ParseRun*>(data)->flush(); }

}  // namespace

void QdxXmlCommonElementModel::addSubElement(std::shared_ptr<QdxXmlCommonElementModel> child)
{
    if (child) subElementArray.push_back(std::move(child));
}

Json::Value QdxXmlCommonElementModel::info() const
{
    Json::Value value;
    const auto& subs = subElementArray;
    if (subs.empty()) {
        if (text) value = *text;
    } else {
        // Beyond a single child, the first two keys alone decide. Keys a, b, a give an object in
        // which the last a wins; a, a, b give an array of all three values without their keys.
        bool as_list = (subs.size() == 1 && type && *type == "list") ||
                       (subs.size() >= 2 && subs[0]->keyName == subs[1]->keyName);
        if (as_list) {
            value = Json::Value(Json::arrayValue);
            for (const auto& sub : subs) {
                Json::Value v = sub->info();
                // Null children are left out, so the array can be shorter than the child list, or
                // even empty.
                if (!v.isNull()) value.append(std::move(v));
            }
        } else {
            value = Json::Value(Json::objectValue);
            for (const auto& sub : subs) {
                Json::Value v = sub->info();
                if (!v.isNull()) value[sub->keyName] = std::move(v);
            }
        }
    }
    // An element with children holds an array or object here, even if empty, so the line is
    // written only for childless elements without text.
    if (value.isNull()) WriteSystemLog("ERROR xml解析 节点信息为nil");
    return value;
}

std::string QdxXmlCommonElementModel::description() const
{
    std::string subs = "(null)";
    if (!subElementArray.empty()) {
        subs = "[\n";
        for (size_t i = 0; i < subElementArray.size(); ++i) {
            subs += "\t" + subElementArray[i]->description();
            subs += i + 1 < subElementArray.size() ? ",\n" : "\n";
        }
        subs += "]";
    }
    return "name = " + name + ",key = " + keyName + ",subArray = " + subs;
}

void QdxXmlCommonElementModelStack::pushModel(std::shared_ptr<QdxXmlCommonElementModel> model)
{
    if (!model) return;
    // The link is made at the start tag, while the child is still empty; the shared pointer lets
    // its text and children be filled in later.
    if (!stackArray.empty()) stackArray.back()->addSubElement(model);
    stackArray.push_back(std::move(model));
}

void QdxXmlCommonElementModelStack::popModel()
{
    if (!stackArray.empty()) stackArray.pop_back();
}

std::shared_ptr<QdxXmlCommonElementModel> QdxXmlCommonElementModelStack::topModel() const
{
    return stackArray.empty() ? nullptr : stackArray.back();
}

std::shared_ptr<QdxXmlCommonElementModel> QdxXmlCommonElementModelStack::firstModel() const
{
    return stackArray.empty() ? nullptr : stackArray.front();
}

Json::Value QdxXMLCommonParser::parserWithData(std::string_view data)
{
    QdxXMLCommonParser parser;
    return parser.runWithData(data);
}

Json::Value QdxXMLCommonParser::runWithData(std::string_view data)
{
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> xml(XML_ParserCreate(nullptr), XML_ParserFree);
    resultInfo = Json::Value();
    if (!xml) return resultInfo;
    ParseRun run;
    run.owner = this;
    run.parser = xml.get();
    XML_SetUserData(xml.get(), &run);
    XML_SetElementHandler(xml.get(), on_start, on_end);
    XML_SetCharacterDataHandler(xml.get(), on_chars);
    XML_SetCommentHandler(xml.get(), on_comment);
    XML_SetProcessingInstructionHandler(xml.get(), on_pi);
    XML_SetCdataSectionHandler(xml.get(), on_cdata, on_cdata);
    // No external entity or DTD is ever read: there is no handler for them.
    XML_SetParamEntityParsing(xml.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(xml.get(), kXmlMaxAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(xml.get(), kXmlAmplificationThreshold);

    parserDidStartDocument();
    size_t off = 0;
    bool ok = true;
    // The body runs at least once, so empty input still gets a final call, which expat answers
    // with an error for the missing root element. Input of 200,007 bytes goes in three pieces of
    // 65,536 and a last one of 3,399.
    do {
        size_t n = std::min(kXmlFeedBytes, data.size() - off);
        bool last = off + n == data.size();
        if (XML_Parse(xml.get(), data.data() + off, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            ok = false;
            break;
        }
        off += n;
    } while (off < data.size());
    if (!ok || run.refused) {
        // The reader stopped: the document's end never comes.
        firstElementModel.reset();
        curElementModel.reset();
        stack.reset();
        return Json::Value();
    }
    parserDidEndDocument();
    return resultInfo;
}

void QdxXMLCommonParser::parserDidStartDocument()
{
    firstElementModel.reset();
    curElementModel.reset();
    resultInfo = Json::Value();
    stack = std::make_unique<QdxXmlCommonElementModelStack>();
}

void QdxXMLCommonParser::didStartElement(const std::string& elementName,
                                         const std::vector<std::pair<std::string, std::string>>& attributes)
{
    auto model = std::make_shared<QdxXmlCommonElementModel>();
    model->name = elementName;
    model->keyName = elementName;
    for (const auto& [key, value] : attributes) {
        // An empty name or type attribute counts as absent, so keyName stays the element's name.
        if (value.empty()) continue;
        if (key == "name") model->keyName = value;
        if (key == "type") model->type = value;
    }
    model->text.reset();
    if (!firstElementModel) firstElementModel = model;
    if (!stack) stack = std::make_unique<QdxXmlCommonElementModelStack>();
    stack->pushModel(model);
    curElementModel = std::move(model);
    curText.reset();
}

void QdxXMLCommonParser::foundCharacters(std::string_view chunk)
{
    // The first byte decides for the whole chunk: indentation such as "\n  " is dropped, but so is
    // the x in "\nx", while "one\ntwo" is kept whole. After an end tag curElementModel is null, so
    // text following a child is ignored too.
    if (!curElementModel || chunk.empty() || chunk.front() == '\n') return;
    if (!curText) curText.emplace();
    curText->append(chunk);
}

void QdxXMLCommonParser::didEndElement(const std::string& elementName)
{
    auto top = stack ? stack->topModel() : nullptr;
    if (top && top->name == elementName) {
        // curText is unset here for an element that had children, because each child's start and
        // end clear it.
        top->text = curText;
        stack->popModel();
    }
    curElementModel.reset();
    curText.reset();
}

void QdxXMLCommonParser::parserDidEndDocument()
{
    resultInfo = firstElementModel ? firstElementModel->info() : Json::Value();
}
