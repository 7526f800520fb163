#pragma once
// What one send of a batch came to: libcurl's (or the pool's) error code, the HTTP status, and the batch's event
// row ids and oversize flag carried through unchanged, so that the emitter knows which rows to delete or retry.

#include <list>

class HttpRequestResult
{
public:
    HttpRequestResult(int internal_error_code, int http_response_code, std::list<int> row_ids, bool oversize);

    // An oversize batch counts as delivered: resending it could never succeed.
    bool is_success() const;

    int get_internal_error_code() const { return m_internal_error_code; }
    int get_http_response_code() const { return m_http_response_code; }
    const std::list<int>& get_row_ids() const { return m_row_ids; }
    bool is_oversize() const { return m_is_oversize; }

private:
    int m_internal_error_code;
    int m_http_response_code;
    std::list<int> m_row_ids;
    bool m_is_oversize;
};
