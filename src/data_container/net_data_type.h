#ifndef KYV_DATA_CONTAINER_NET_DATA_TYPE_H
#define KYV_DATA_CONTAINER_NET_DATA_TYPE_H

// One server packet: its code (the packet kind going out, 255 for a received
// packet and for an empty message), its length and its own copy of the bytes.
// m_data is null exactly when m_size is 0.
class NetDataType
{
public:
    static constexpr unsigned char kNoCode = 255;

    NetDataType() {}
    NetDataType(const NetDataType& other);
    NetDataType(NetDataType&& other) noexcept;
    NetDataType& operator=(const NetDataType& other);
    NetDataType& operator=(NetDataType&& other) noexcept;
    ~NetDataType() { deleteData(); }

    // Replaces what is held by a copy of `size` bytes (zeros when bytes is null).
    void setData(unsigned char code, int size, const char* bytes);
    void setData(unsigned char code, int size) { setData(code, size, nullptr); }
    void deleteData();

    unsigned char m_code = kNoCode;
    int m_size = 0;
    char* m_data = nullptr;
};

#endif
