/*
 * Stores the outcome of one send and derives from it whether the batch is done with.
 */
#include "platform/kits/tracker/HttpRequestResult.h"

#include <utility>

HttpRequestResult::HttpRequestResult(int internal_error_code, int http_response_code, std::list<int> row_ids,
                                     bool oversize)
    : m_internal_error_code(internal_error_code), m_http_response_code(http_response_code),
      m_row_ids(std::move(row_ids)), m_is_oversize(oversize)
{}

bool HttpRequestResult::is_success() const
{
    // Unless oversize, both codes must fit: (0, 200) succeeds, (0, 404) and (28, 0) do not.
    return m_is_oversize || (m_internal_error_code == 0 && m_http_response_code == 200);
}
