#pragma once
// One HTTP request as callers describe it, copied by value. A request rewrites fURL in place into the URL it was
// sent to (escaped, with the GET query).

#include <string>
#include <utility>
#include <vector>

using tHTTPFields = std::vector<std::pair<std::string, std::string>>;

enum eHTTPMethod
{
    kHTTPGet = 0,
    kHTTPPost = 1,
    kHTTPPut = 2
};

class cHTTPRequest
{
public:
    cHTTPRequest(std::string url, tHTTPFields fields, int method, std::string bearerToken, bool acceptJSON)
        : fURL(std::move(url)), fFields(std::move(fields)), fMethod(method), fBearerToken(std::move(bearerToken)),
          fAcceptJSON(acceptJSON)
    {}

    std::string fURL;
    // GET query fields, POST form fields or PUT JSON members, sent in this order.
    tHTTPFields fFields;
    // eHTTPMethod; any other value sends a plain GET without query or body.
    int fMethod;
    // Empty: no Authorization header.
    std::string fBearerToken;
    bool fAcceptJSON;
};
