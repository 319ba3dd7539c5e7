// The members of a Json object stay in place: a reference held into an object reads the same
// member after any number of members are added, and after other members are erased (run under
// AddressSanitizer, a member that moved would be a read of freed memory). Apart from that, an
// object behaves as nlohmann's ordered_json's does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"

namespace {

using foundation::Json;
using foundation::parse_json;
using Object = Json::object_t;

// A review day as the outside review program writes it: eight members, their storage full.
const char* const EIGHT_MEMBERS = R"({"format": 1, "date": "2024-03-15",
    "drafts": [{"id": "t-0900", "start": "09:00", "status": "proposed"}],
    "questions": [], "answers": [], "auto_settled": [],
    "quillbrook_rules": {"at": "2024-03-15T18:00:00", "key": "k1"},
    "lapsefinder": {"at": "2024-03-15T18:00:00", "key": "k2"}})";

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

TEST(JsonObject, ReferencesIntoAnObjectSurviveManyInsertionsOfEveryKind) {
    // Each way of adding a member, the n-th time.
    const std::vector<std::pair<std::string, std::function<void(Json&, int)>>> ways = {
        {"operator[]", [](Json& doc, int n) { doc["k" + std::to_string(n)] = n; }},
        {"operator[] of a C string",
         [](Json& doc, int n) { doc[("k" + std::to_string(n)).c_str()] = n; }},
        {"emplace", [](Json& doc, int n) { doc.emplace("k" + std::to_string(n), n); }},
        {"push_back",
         [](Json& doc, int n) {
             doc.push_back({"k" + std::to_string(n), n});
         }},
        {"insert",
         [](Json& doc, int n) {
             const Json more = {{"k" + std::to_string(n), n}};
             doc.insert(more.begin(), more.end());
         }},
        {"update",
         [](Json& doc, int n) {
             doc.update({{"k" + std::to_string(n), n}});
         }},
        {"the object's own insert",
         [](Json& doc, int n) {
             doc.get_ref<Object&>().insert(Object::value_type("k" + std::to_string(n), n));
         }},
        {"Container::emplace_back",
         [](Json& doc, int n) {
             static_cast<Object::Container&>(doc.get_ref<Object&>())
                 .emplace_back("k" + std::to_string(n), n);
         }},
    };
    for (const auto& [name, add] : ways) {
        SCOPED_TRACE(name);
        Json doc = parse_json(EIGHT_MEMBERS);
        Json& format = doc["format"];
        Json& draft = doc["drafts"][0];
        const std::string& id = draft["id"].get_ref<const std::string&>();
        const Json& lapsefinder = doc.at("lapsefinder");
        const Object::value_type& first = doc.get_ref<Object&>().front();
        for (int n = 0; n < 300; ++n) {
            add(doc, n);
        }
        ASSERT_EQ(doc.size(), 308u);
        EXPECT_EQ(&doc["format"], &format);
        EXPECT_EQ(format, 1);
        EXPECT_EQ(&doc["drafts"][0], &draft);
        EXPECT_EQ(id, "t-0900");
        draft["status"] = "accepted";  // a write through the reference lands in the document
        EXPECT_EQ(doc["drafts"][0]["status"], "accepted");
        EXPECT_EQ(lapsefinder["key"], "k2");
        EXPECT_EQ(first.first, "format");
        EXPECT_EQ(doc["k299"], 299);
        EXPECT_EQ(keys_of(doc)[8], "k0");
        EXPECT_EQ(keys_of(doc).back(), "k299");
    }
}

TEST(JsonObject, ErasingAMemberLeavesTheOthersInPlace) {
    Json doc = parse_json(EIGHT_MEMBERS);
    Json& date = doc["date"];
    Json& drafts = doc["drafts"];
    Json& lapsefinder = doc["lapsefinder"];
    auto& members = doc.get_ref<Object&>();

    EXPECT_EQ(doc.erase("questions"), 1u);
    EXPECT_EQ(doc.erase("questions"), 0u);
    doc.erase(doc.find("answers"));
    members.erase(members.begin(), members.begin() + 1);  // "format"
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"date", "drafts", "auto_settled",
                                                      "quillbrook_rules", "lapsefinder"}));
    // Members added after erasures take the places given back, and the end of the order.
    for (int n = 0; n < 100; ++n) {
        doc["k" + std::to_string(n)] = n;
    }
    doc.erase("k50");
    doc["format"] = 2;
    EXPECT_EQ(&doc["date"], &date);
    EXPECT_EQ(date, "2024-03-15");
    EXPECT_EQ(&doc["drafts"], &drafts);
    EXPECT_EQ(drafts[0]["id"], "t-0900");
    EXPECT_EQ(&doc["lapsefinder"], &lapsefinder);
    EXPECT_EQ(lapsefinder["key"], "k2");
    const std::vector<std::string> keys = keys_of(doc);
    ASSERT_EQ(keys.size(), 105u);
    EXPECT_EQ(keys[4], "lapsefinder");
    EXPECT_EQ(keys[5], "k0");
    EXPECT_EQ(keys[55], "k51");
    EXPECT_EQ(keys.back(), "format");

    members.clear();
    EXPECT_TRUE(doc.empty());
    doc["again"] = true;
    EXPECT_EQ(doc.dump(), R"({"again":true})");
}

// The same steps on our Json and on nlohmann's ordered_json end with the same text, the same
// answers and the same comparisons.
TEST(JsonObject, BehavesAsOrderedJson) {
    const auto steps = [](auto& doc, std::vector<std::string>& answers) {
        using J = std::decay_t<decltype(doc)>;
        doc = J::parse(R"({"b": 1, "a": {"x": [1, 2]}, "c": null})");
        doc["d"] = "new";
        doc["b"] = 3;  // an existing key keeps its place
        doc.emplace("a", 5);
        doc.erase("c");
        doc["e"]["f"] = {1, 2};
        doc.update(J::parse(R"({"a": {"y": 1}, "g": []})"), true);
        doc["a"].erase("x");
        answers.push_back(std::to_string(doc.count("a")) + std::to_string(doc.contains("zz")) +
                          std::to_string(doc.find("d") != doc.end()) + std::to_string(doc.size()));
        try {
            (void)doc.at("missing");
        } catch (const nlohmann::json::exception& error) {
            answers.push_back(error.what());
        }
        const J copy = doc;
        J moved = J(copy);
        const J other = J::parse(R"({"b": 3, "a": {"y": 2}})");
        const J shorter = J::parse(R"({"b": 3})");
        answers.push_back(std::to_string(copy == doc) + std::to_string(moved != other) +
                          std::to_string(other < doc) + std::to_string(doc < other) +
                          std::to_string(shorter < other) + std::to_string(other <= shorter) +
                          std::to_string((doc <=> copy) == 0));
        J swapped = J::object();
        swapped.swap(moved);
        answers.push_back(swapped.dump() + moved.dump());
        std::string walked;
        for (auto it = doc.rbegin(); it != doc.rend(); ++it) {
            walked += it.key();
        }
        answers.push_back(walked);
        answers.push_back(doc.flatten().dump() + doc.flatten().unflatten().dump());
        answers.push_back(J::diff(doc, other).dump());
        answers.push_back(doc.template get<std::map<std::string, J>>().begin()->first);
        return doc.dump(2);
    };
    Json ours;
    nlohmann::ordered_json theirs;
    std::vector<std::string> our_answers;
    std::vector<std::string> their_answers;
    EXPECT_EQ(steps(ours, our_answers), steps(theirs, their_answers));
    EXPECT_EQ(our_answers, their_answers);
}

}  // namespace
