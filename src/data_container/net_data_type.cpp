/*
 * Implements the copy and move members of NetDataType, which owns a heap buffer of m_size bytes
 * tagged with a one-byte code. Copies go through setData, which frees the old buffer and makes a
 * deep copy. Moves take the pointer and leave the source empty with kNoCode.
 */
#include "data_container/net_data_type.h"

#include <cstring>
#include <utility>

NetDataType::NetDataType(const NetDataType& other)
{
    setData(other.m_code, other.m_size, other.m_data);
}

NetDataType::NetDataType(NetDataType&& other) noexcept
    : m_code(other.m_code), m_size(other.m_size), m_data(other.m_data)
{
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_code = kNoCode;
}

NetDataType& NetDataType::operator=(const NetDataType& other)
{
    if (this != &other)
    {
        setData(other.m_code, other.m_size, other.m_data);
    }
    return *this;
}

NetDataType& NetDataType::operator=(NetDataType&& other) noexcept
{
    if (this != &other)
    {
        deleteData();
        // deleteData has already reset this object, so the swaps leave other empty with kNoCode.
        std::swap(m_code, other.m_code);
        std::swap(m_size, other.m_size);
        std::swap(m_data, other.m_data);
    }
    return *this;
}

void NetDataType::setData(unsigned char code, int size, const char* bytes)
{
    deleteData();
    m_code = code;
    // A size of zero or less leaves no buffer but keeps the code.
    if (size <= 0)
    {
        return;
    }
    m_data = new char[static_cast<size_t>(size)];
    m_size = size;
    if (bytes != nullptr)
    {
        memcpy(m_data, bytes, static_cast<size_t>(size));
    }
    else
    {
        memset(m_data, 0, static_cast<size_t>(size));
    }
}

void NetDataType::deleteData()
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_code = kNoCode;
}
