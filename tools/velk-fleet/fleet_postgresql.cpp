// The PostgreSQL engine through libpq: the fleet's database. Item rows go in
// through COPY in its binary format.
#include <libpq-fe.h>

#include <cstring>
#include <type_traits>

#include "fleet_sql.h"

namespace {

// libpq's message without its trailing line end.
std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// COPY's binary format: a header, then per row its field count and each
// field as its length and its bytes in network order (-1: NULL). The server
// takes the numbers as they are, with no text to parse.
constexpr char copy_signature[] = "PGCOPY\n\377\r\n";   // 11 bytes with its NUL

template <typename T>
void put_big_endian(std::string& out, T value) {
    char bytes[sizeof(T)];
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bytes[i] = static_cast<char>(u & 0xFF);
        u = static_cast<decltype(u)>(u >> 8);
    }
    out.append(bytes, sizeof bytes);
}

template <typename T>
void put_field(std::string& out, T value) {
    put_big_endian<std::int32_t>(out, sizeof(T));
    put_big_endian<T>(out, value);
}

void put_null(std::string& out) { put_big_endian<std::int32_t>(out, -1); }

void put_text_field(std::string& out, const std::string& text) {
    put_big_endian<std::int32_t>(out, static_cast<std::int32_t>(text.size()));
    out += text;
}

class postgresql_sql final : public fleet_sql {
public:
    explicit postgresql_sql(const std::string& conninfo) {
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string why = trimmed(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            throw fleet_store_error("cannot connect to the PostgreSQL database: " + why);
        }
        // Only the place, never the password, goes into messages.
        const char* host = PQhost(conn_);
        const char* db = PQdb(conn_);
        where_ = std::string("postgresql database ") + (db ? db : "?") + " on " + (host ? host : "?");
        PQclear(PQexec(conn_, "SET client_min_messages = warning"));
    }
    ~postgresql_sql() override { PQfinish(conn_); }

    fleet_dialect dialect() const override { return fleet_dialect::postgresql; }
    std::string describe() const override { return where_; }

    fleet_result run(const char* statement, const std::vector<fleet_value>& parameters) override {
        if (copying_) {
            // A rollback needs no rows: the COPY is ended failing.
            if (std::strcmp(statement, "ROLLBACK") == 0) {
                copying_ = false;
                copy_buffer_.clear();
                PQputCopyEnd(conn_, "rolled back");
                while (PGresult* result = PQgetResult(conn_)) PQclear(result);
            } else {
                end_copy();
            }
        }
        std::vector<const char*> values;
        for (const fleet_value& v : parameters) values.push_back(v ? v->c_str() : nullptr);
        PGresult* result = PQexecParams(conn_, statement, static_cast<int>(values.size()), nullptr, values.data(),
                                        nullptr, nullptr, 0);
        struct clearer {
            PGresult* r;
            ~clearer() { PQclear(r); }
        } keep{result};
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result);
        fleet_result rows;
        const int n = PQntuples(result), columns = PQnfields(result);
        for (int i = 0; i < n; ++i) {
            std::vector<fleet_value> row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, i, c)) {
                    row.emplace_back(std::nullopt);
                } else {
                    row.emplace_back(std::string(PQgetvalue(result, i, c),
                                                 static_cast<std::size_t>(PQgetlength(result, i, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin_writing(bool migration) override {
        run("BEGIN", {});
        // Migrations are applied by one program at a time, the first one
        // (which makes the table of migrations) included.
        if (migration) run("SELECT pg_advisory_xact_lock(7466043001)", {});
    }

    // The rows of consecutive calls go through one COPY, so that the server
    // stores one batch while the next is being made; it is ended by the
    // next statement (the commit at the latest), which reports its failure.
    void append_items(std::int64_t log_id, const fleet_item_row* rows, std::size_t count) override {
        if (!copying_) {
            PGresult* started = PQexec(conn_,
                                       "COPY items (log_file_id, item, position, channel, kind, label,"
                                       " ch1_samples, ch1_peak, ch1_peak_time, ch2_samples, ch2_peak, ch2_peak_time,"
                                       " ch3_samples, ch3_peak, ch3_peak_time, ch4_samples, ch4_peak, ch4_peak_time,"
                                       " length) FROM STDIN (FORMAT binary)");
            struct clearer {
                PGresult* r;
                ~clearer() { PQclear(r); }
            } keep{started};
            if (PQresultStatus(started) != PGRES_COPY_IN) fail(started);
            copying_ = true;
            copy_buffer_.assign(copy_signature, sizeof copy_signature);
            put_big_endian<std::int32_t>(copy_buffer_, 0);   // flags
            put_big_endian<std::int32_t>(copy_buffer_, 0);   // header extension length
        }
        std::string& buffer = copy_buffer_;
        for (std::size_t i = 0; i < count; ++i) {
            const fleet_item_row& r = rows[i];
            put_big_endian<std::int16_t>(buffer, 19);
            put_field<std::int64_t>(buffer, log_id);
            put_field<std::int64_t>(buffer, r.item);
            put_field<std::int64_t>(buffer, r.position);
            if (r.channel > 0) {
                put_field<std::int16_t>(buffer, static_cast<std::int16_t>(r.channel));
            } else {
                put_null(buffer);
            }
            put_text_field(buffer, r.kind);
            put_text_field(buffer, r.label);
            for (const fleet_channel_columns& ch : r.ch) {
                put_field<std::int64_t>(buffer, ch.samples);
                if (ch.has_peak) {
                    put_field<std::int32_t>(buffer, static_cast<std::int32_t>(ch.peak));
                    put_field<std::int64_t>(buffer, ch.peak_time);
                } else {
                    put_null(buffer);
                    put_null(buffer);
                }
            }
            put_field<std::int64_t>(buffer, r.length);
            if (buffer.size() >= copy_chunk) send_copy_data();
        }
    }

private:
    static constexpr std::size_t copy_chunk = 1 << 18;

    void send_copy_data() {
        if (!copy_buffer_.empty() &&
            PQputCopyData(conn_, copy_buffer_.data(), static_cast<int>(copy_buffer_.size())) != 1) {
            copying_ = false;
            copy_buffer_.clear();
            throw fleet_store_error(where_ + ": " + trimmed(PQerrorMessage(conn_)));
        }
        copy_buffer_.clear();
    }

    // Ends an open COPY; throws when the server refused its rows.
    void end_copy() {
        if (!copying_) return;
        copying_ = false;
        std::string problem;
        try {
            put_big_endian<std::int16_t>(copy_buffer_, -1);   // the trailer
            send_copy_data();
        } catch (const fleet_store_error& e) {
            problem = e.what();
        }
        if (PQputCopyEnd(conn_, problem.empty() ? nullptr : "the rows could not be sent") != 1 && problem.empty())
            problem = where_ + ": " + trimmed(PQerrorMessage(conn_));
        while (PGresult* result = PQgetResult(conn_)) {
            if (PQresultStatus(result) != PGRES_COMMAND_OK && problem.empty()) problem = where_ + ": " + message_of(result);
            PQclear(result);
        }
        if (!problem.empty()) throw fleet_store_error(problem);
    }

    bool copying_ = false;
    std::string copy_buffer_;

    std::string message_of(const PGresult* result) const {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (state && std::strcmp(state, "23505") == 0) return "an item of this log is stored already";
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        return trimmed(primary ? primary : PQerrorMessage(conn_));
    }

    [[noreturn]] void fail(const PGresult* result) const { throw fleet_store_error(where_ + ": " + message_of(result)); }

    PGconn* conn_ = nullptr;
    std::string where_;
};

}  // namespace

std::unique_ptr<fleet_sql> fleet_open_postgresql(const std::string& conninfo) {
    return std::make_unique<postgresql_sql>(conninfo);
}
